/*
 * Runs a program to its end while collecting both outputs, and holds two text helpers that make no
 * system calls. One thread per stream reads while the caller waits, because a child blocked on a
 * full pipe would never end. The collected texts belong to those threads until they are joined.
 */
#include "orvane/procio.h"

#include <cctype>
#include <cstdint>

namespace orvane {

StderrDrain::~StderrDrain()
{
    // Destroying a joinable std::thread ends the program. The join lasts until the error stream
    // ends, so the child must outlive this object.
    if (thread_.joinable())
        thread_.join();
}

void StderrDrain::start(ChildProcess* child)
{
    // Appends to text_ without a lock, so nobody else may touch it before the join.
    thread_ = std::thread([this, child] {
        set_thread_name("ffmpeg-stderr");
        char buf[4096];
        for (;;) {
            std::ptrdiff_t n = child->read_stderr(buf, sizeof buf);
            if (n <= 0)
                break;
            text_.append(buf, static_cast<std::size_t>(n));
            // Keeps the tail and trims only past twice the cap: with a cap of 1000, about 2000
            // bytes shrink to 1000, so not every read shifts the text.
            if (text_.size() > 2 * cap_)
                text_.erase(0, text_.size() - cap_);
        }
    });
}

std::string StderrDrain::finish()
{
    if (thread_.joinable())
        thread_.join();
    // The thread may leave up to twice the cap, so the last cut is made here.
    if (text_.size() > cap_)
        text_.erase(0, text_.size() - cap_);
    return std::move(text_);
}

RunOutput run_process(const std::vector<std::string>& argv, double timeout_seconds)
{
    RunOutput r;
    SpawnOptions opt;
    opt.stdout_pipe = true;
    opt.stderr_pipe = true;
    StatusOr<std::unique_ptr<ChildProcess>> spawned = ChildProcess::spawn(argv, opt);
    if (!spawned) {
        // A child can exit with 1 too; `ran` tells a failed start or a time-out from that.
        r.code = 1;
        r.ran = spawned.status();
        return r;
    }
    std::unique_ptr<ChildProcess> child = std::move(spawned.value());
    std::thread out_reader([&] {
        char buf[8192];
        for (;;) {
            std::ptrdiff_t n = child->read_stdout(buf, sizeof buf);
            if (n <= 0)
                break;
            r.out.append(buf, static_cast<std::size_t>(n));
        }
    });
    // Keeps the last 1 MiB of errors; the standard output has no such limit.
    StderrDrain err_reader(1 << 20);
    err_reader.start(child.get());
    std::optional<int> code = child->wait(timeout_seconds);
    if (!code) {
        // The child's death closes its pipe ends, which lets both readers finish and the joins
        // below return.
        child->kill();
        child->wait(-1);
        r.code = 1;
        r.ran = Status::fail("시간 초과(" + std::to_string(static_cast<long long>(timeout_seconds)) + "초)");
    } else {
        r.code = *code;
    }
    out_reader.join();
    r.err = err_reader.finish();
    return r;
}

std::string clean_text(std::string_view bytes)
{
    // Decode as UTF-8; every invalid sequence becomes U+FFFD.
    std::string out;
    out.reserve(bytes.size());
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t n = bytes.size(), i = 0;
    while (i < n) {
        unsigned char c = p[i];
        // The lead byte gives the length: 0xE2 means 3. A stray continuation byte gives 0, hence
        // invalid.
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        bool valid = len > 0 && i + len <= n;
        for (std::size_t k = 1; valid && k < len; ++k)
            valid = (p[i + k] & 0xC0) == 0x80;
        if (valid && len > 1) {
            // Keeps the lead byte's payload bits: E2 82 AC gives 2, then 0x82, then 0x20AC.
            std::uint32_t cp = c & (0xFF >> (len + 1));
            for (std::size_t k = 1; k < len; ++k)
                cp = (cp << 6) | (p[i + k] & 0x3F);
            // Smallest code point for each length; C0 AF decodes to 0x2F, below 0x80, and is
            // refused as overlong.
            static const std::uint32_t min_cp[5] = {0, 0, 0x80, 0x800, 0x10000};
            valid = cp >= min_cp[len] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
        }
        if (valid) {
            out.append(bytes.data() + i, len);
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            // Only one byte is skipped, so a good character right after it survives: E2 41 becomes
            // U+FFFD and "A".
            ++i;
        }
    }
    auto is_ws = [](char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\v' || ch == '\f'; };
    std::size_t b = 0, e = out.size();
    while (b < e && is_ws(out[b]))
        ++b;
    while (e > b && is_ws(out[e - 1]))
        --e;
    return out.substr(b, e - b);
}

std::vector<std::string> windows_path_candidates(std::string_view path_var, std::string_view name)
{
    std::string file(name);
    // Any dot counts as an extension: "ffmpeg" becomes "ffmpeg.exe", "tool.cmd" stays.
    if (file.find('.') == std::string::npos)
        file += ".exe";
    // Entries such as "." or "C:tools" depend on the current folder and are left out.
    auto absolute = [](std::string_view d) {
        const bool drive = d.size() >= 3 && std::isalpha(static_cast<unsigned char>(d[0])) && d[1] == ':' &&
                           (d[2] == '\\' || d[2] == '/');
        const bool unc = d.size() >= 3 && (d[0] == '\\' || d[0] == '/') && (d[1] == '\\' || d[1] == '/');
        return drive || unc;
    };
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= path_var.size()) {
        std::size_t end = path_var.find(';', start);
        if (end == std::string_view::npos)
            end = path_var.size();
        std::string_view dir = path_var.substr(start, end - start);
        while (!dir.empty() && (dir.front() == ' ' || dir.front() == '"'))
            dir.remove_prefix(1);
        while (!dir.empty() && (dir.back() == ' ' || dir.back() == '"'))
            dir.remove_suffix(1);
        if (absolute(dir)) {
            std::string candidate(dir);
            // An accepted entry has at least three characters, so back() is valid; "C:\" gets no
            // second separator.
            if (candidate.back() != '\\' && candidate.back() != '/')
                candidate += '\\';
            candidate += file;
            out.push_back(std::move(candidate));
        }
        start = end + 1;
    }
    return out;
}

}  // namespace orvane
