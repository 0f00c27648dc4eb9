#include "support.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "orvane/fsutil.h"
#include "orvane/procio.h"

namespace orvane::test {

TempDir::TempDir()
{
    std::string templ = (std::filesystem::temp_directory_path() / "orvane-test-XXXXXX").string();
    if (!mkdtemp(templ.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = templ;
}

TempDir::~TempDir()
{
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::vector<std::string> TempDir::list() const
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(path_))
        names.push_back(u8str(e.path().filename()));
    std::sort(names.begin(), names.end());
    return names;
}

std::string read_file(const std::string& path)
{
    std::ifstream in(u8path(path), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string read_file_head(const std::string& path, std::size_t bytes)
{
    std::ifstream in(u8path(path), std::ios::binary);
    std::string s(bytes, '\0');
    in.read(s.data(), static_cast<std::streamsize>(bytes));
    s.resize(static_cast<std::size_t>(in.gcount()));
    return s;
}

nlohmann::json probe(const std::string& path)
{
    RunOutput r = run_process({"/usr/bin/ffprobe", "-v", "error", "-show_streams", "-show_format", "-of", "json", path}, 30);
    if (r.code != 0)
        return nlohmann::json::object();
    return nlohmann::json::parse(r.out, nullptr, false);
}

double probe_duration(const std::string& path)
{
    auto j = probe(path);
    if (!j.contains("format"))
        return -1;
    return std::stod(j["format"]["duration"].get<std::string>());
}

}  // namespace orvane::test

namespace orvane::test {

bool xdotool(const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {"/usr/bin/xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_process(argv, 10).code == 0;
}

}  // namespace orvane::test
