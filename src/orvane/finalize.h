#pragma once
// The work after a recording ends, the same for a session that stopped and for work files a
// crash left behind: the video cut to its last whole fragment, the sound muxed in (or mixed, for
// a voice recording), the result checked to play and named, and the marker, ink and sound side
// files written. Plain data in, a Result out; runs on the thread that calls it.

#include <string>
#include <vector>

#include "orvane/ink.h"
#include "orvane/markers.h"

namespace orvane {

struct Result {
    bool ok = false;
    std::string path;
    double seconds = 0.0;
    std::string message;
    int markers = 0;
    std::vector<std::string> extras;
    // The wanted name was refused: the result took the date name and the side files ASCII tags.
    bool ascii_only = false;
};

struct SoundPart {
    std::string path;     // a WAV work file
    double offset = 0.0;  // its first sample's second on the recording's timeline
    std::string kind;     // "mic" or "system"
};

// How a recording's result is made and what is kept beside it: chosen with the recording (its
// Plan), written into its journal, and handed to the finish, by the session and the recovery alike.
struct FinishOptions {
    std::string audio_format = "mp3";  // a voice recording's format
    std::string audio_bitrate = "160k";
    std::string sound_apply = "both";  // which sound goes into a video: both, mic, system, none
    std::string marker_fmt = "both";   // marker side files: both, txt, csv
    bool keep_raw_audio = false;
    bool sound_backup = false;
    std::string sound_backup_fmt = "wav";
    bool ink_save_json = true;
};

struct Finish {
    std::string mode = "video";  // or "audio"
    // The work set's folder and "wk_…" name; the muxed file and converted sound go beside it.
    std::string stem;
    // The work video (video mode), its rate and length, and the recording's length on its
    // timeline (which a writer that fell behind may exceed).
    std::string video;
    // More than one when the encoder was started again mid-recording: every part in order, the
    // first being `video`; they are joined before anything else.
    std::vector<std::string> video_parts;
    int fps = 30;
    double video_seconds = 0.0;
    double seconds = 0.0;
    // The work video may end early (its encoder ended, the program was killed): it keeps its whole
    // fragments, and the recording, its sound and markers end with them. `cut_reason` says why.
    bool cut = false;
    std::string cut_reason;
    std::vector<SoundPart> sounds;
    MarkerList markers;
    // The drawing, the monotonic time of second 0, and the moment it stood so (lasers and, with
    // `ink_fade`, faded strokes gone by then are left out); no side file without strokes.
    std::vector<Stroke> ink;
    double ink_origin = 0.0;
    double ink_at = 0.0;
    int ink_fade = 0;
    // Where the result should go, and where it goes when the file system refuses that name.
    std::string wanted;
    std::string fallback;
    // Folders for the result, in order, when its own refuses the writes (full, read-only).
    std::vector<std::string> elsewhere;
    FinishOptions options;
    // Said in the result: `problems` before what became of the files, `remarks` after.
    std::vector<std::string> problems;
    std::vector<std::string> remarks;
};

// The work files (video and sound) go once the result stands; on failure (also a video without
// a frame) they all stay and the message says where.
Result finalize(Finish f);

// The texts that are not empty, each once, joined by "; ".
std::string join_texts(const std::vector<std::string>& texts);

}  // namespace orvane
