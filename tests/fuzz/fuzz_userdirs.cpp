// The desktop's user-dirs file, read for the default folders at every start: whatever it holds,
// the folder taken is absolute and never the home folder itself.
#include <string_view>

#include "fuzz.h"
#include "orvane/fsutil.h"

using namespace orvane;

ORVANE_FUZZ(userdirs)(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const char* key : {"XDG_VIDEOS_DIR", "XDG_PICTURES_DIR"}) {
        const std::string dir = user_dir_from(text, key, "/home/user");
        ORVANE_FUZZ_CHECK(dir.empty() || dir.front() == '/');
        ORVANE_FUZZ_CHECK(dir != "/home/user" && dir != "/home/user/");
    }
    return 0;
}
