// The journal a crash left, read as the next start reads it: the list of leftovers, then what a
// recovery makes of the head, the markers and the drawing.
#include <filesystem>
#include <fstream>

#include "fuzz.h"
#include "orvane/journal.h"
#include "orvane/naming.h"
#include "orvane/recovery.h"

using namespace orvane;

ORVANE_FUZZ(journal)(const std::uint8_t* data, std::size_t size)
{
    const std::string folder = fuzz::scratch_folder();
    const std::string stem = folder + "/wk_20260101_000000_1";
    std::ofstream(stem + ".journal", std::ios::binary).write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    std::ofstream(stem + ".lock");
    std::ofstream(stem + ".mic.tmp.wav") << "RIFF";
    find_leftovers(folder);

    const Journal j = read_journal(stem + ".journal");
    const std::string note = clean_note(j.text("note", ""));
    make_name(j.text("ext", "mp4"), note);
    j.number("begin", 0.0);
    j.number("fps", 30);
    j.flag("ink_save_json", true);
    const double seconds = j.number("seconds", 10.0);
    j.markers.txt_text(note);
    j.markers.csv_text();
    j.markers.chapters_text(seconds);
    strokes_json(j.ink, j.ink_at, "video.mp4");
    return 0;
}
