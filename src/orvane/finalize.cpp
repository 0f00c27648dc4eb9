/*
 * Turns the work files of a stopped recording into the finished file with its side files, and
 * reports the outcome as a Result. The work runs strictly in order: join and trim the video, mux
 * or mix under a work name, check that it plays, move it to its final name, write markers and ink
 * beside it, and only then remove or rename the sources. The steps share one Finisher, whose paths
 * and lengths are updated on the way so that later steps see where the result really is. A failure
 * before the final name is given returns early and leaves the sources for another try.
 */
#include "orvane/finalize.h"

#include <algorithm>
#include <filesystem>

#include "orvane/ffmpegtool.h"
#include "orvane/fsutil.h"
#include "orvane/mp4.h"
#include "orvane/naming.h"
#include "orvane/win32util.h"

namespace orvane {

namespace {

std::string file_name(const std::string& path)
{
    return u8str(u8path(path).filename());
}

std::string folder_of(const std::string& path)
{
    return u8str(u8path(path).parent_path());
}

// Good for one run: steps overwrite f_ and move data out of it, so a second run would not start
// from the same input.
class Finisher {
public:
    // Members are initialised in declaration order, so f_ must stay declared before work_. The
    // parameter f has already been moved from here, which is why the name is built from f_.
    explicit Finisher(Finish f) : f_(std::move(f)), work_(f_.stem + ".out." + extension_of(f_.wanted)) {}

    // Cleans up after a failed make: the half-made output and the joined video go, while the
    // recorded parts and sounds stay.
    Result run()
    {
        Result r = make();
        if (!r.ok) {
            remove_quietly(work_);
            // The parts stay for another try; their join goes.
            if (f_.video_parts.size() > 1 && f_.video != f_.video_parts.front()) {
                remove_quietly(f_.video);
                // Points back at a recorded part, so that the check below looks for a source and
                // not for the join just deleted.
                f_.video = f_.video_parts.front();
            }
            // The work files stay whole, for another try: say where.
            const bool left = path_exists(f_.video) ||
                              std::any_of(f_.sounds.begin(), f_.sounds.end(), [](const SoundPart& p) { return path_exists(p.path); });
            if (left)
                r.message += "; 작업 파일을 남겼다: " + f_.stem + ".*";
        }
        return r;
    }

private:
    static Result failed(std::string message)
    {
        Result r;
        r.message = std::move(message);
        return r;
    }

    Result make();
    // Mux or mix into the work name, and check that it plays.
    Status produce();
    // Each says, when a file did not get the name it should have, or was not written, what
    // became of it; empty when all went as planned.
    std::string settle_name();
    std::string write_marker_files();
    std::string write_ink_file();
    void keep_or_drop_work_files();
    // The work video's parts (a restarted encoder's) joined into one, which becomes `video`.
    Status join_parts();
    // produce() again in each of the other folders in turn, after the own one refused it; says
    // where the result went.
    Status produce_elsewhere(const Status& refused, std::vector<std::string>& problems);

    Finish f_;
    // The output while it is being made; produce_elsewhere moves it to another folder.
    std::string work_;
    // Set by settle_name and empty before it; the names of the side files and kept sounds derive
    // from it.
    std::string final_;
    // Set once the wanted name was refused; side files then skip their Korean tag and use the
    // English one.
    bool ascii_only_ = false;
    // Side files and sounds that were kept, handed to the caller in the Result.
    std::vector<std::string> extras_;
    // Filled by keep_or_drop_work_files with sounds that could not be moved.
    std::vector<std::string> notes_;
};

// Trims parts that end in an incomplete fragment, leaves out those without a sample, and joins the
// rest in order. The parts themselves stay on disk until the result has its name.
Status Finisher::join_parts()
{
    std::vector<std::string> kept;
    for (const std::string& part : f_.video_parts) {
        // A part whose encoder ended early keeps its whole fragments.
        const Mp4Fragments whole = scan_fragments(part);
        std::error_code ec;
        if (whole.truncated)
            std::filesystem::resize_file(u8path(part), static_cast<std::uintmax_t>(whole.complete_bytes), ec);
        if (whole.samples > 0)
            kept.push_back(part);
    }
    if (kept.empty())
        return {};  // nothing to join: the first part stands, and says so below
    const std::string joined = f_.stem + ".video.joined.mp4";
    if (Status s = join_videos(kept, f_.stem + ".parts.txt", joined); !s) {
        // A half-written join would pass for a source later, so it is removed at once.
        remove_quietly(joined);
        return s;
    }
    f_.video = joined;
    return {};
}

// Returns early for anything that leaves no usable result. From the moment produce succeeds the
// outcome is ok, and later trouble with names or side files only adds to the message.
Result Finisher::make()
{
    std::vector<std::string> problems = f_.problems;
    if (f_.mode == "video" && f_.video_parts.size() > 1)
        if (const Status joined = join_parts(); !joined)
            return failed("영상 조각을 잇지 못했다: " + joined.error());
    // An uncut recording is judged by its reported length; a cut one is measured from the file
    // below, since its reported length may not match what was saved.
    if (f_.mode == "video" && !f_.cut && f_.video_seconds <= 0)
        return failed("프레임을 하나도 못 찍었다. " + join_texts(problems));
    if (f_.mode == "video" && f_.cut) {
        const Mp4Fragments kept = scan_fragments(f_.video);
        if (kept.truncated) {
            std::error_code ec;
            std::filesystem::resize_file(u8path(f_.video), static_cast<std::uintmax_t>(kept.complete_bytes), ec);
        }
        if (kept.samples == 0)
            return failed((f_.cut_reason.empty() ? "" : f_.cut_reason + ". ") + "영상이 하나도 남지 않았다");
        // The length comes from the samples that survived: 75 samples at 30 frames a second are
        // 2.5 s. The max guards against dividing by zero.
        f_.seconds = f_.video_seconds = static_cast<double>(kept.samples) / std::max(1, f_.fps);
        if (!f_.cut_reason.empty())
            problems.insert(problems.begin(), f_.cut_reason + ". " + fixed_decimals(f_.seconds, 1) + "초까지 남겼다");
        // Markers at or beyond the new end would point past the video: with 2.5 s left, one at 2.4
        // stays and one at 2.5 goes. This must precede produce, which writes the chapters from
        // them.
        std::erase_if(f_.markers.items, [&](const Marker& m) { return m.seconds >= f_.seconds; });
    }
    // A video may go on without sound, as mux then writes a silent file, but a sound recording has
    // nothing to mix.
    if (f_.mode != "video" && f_.sounds.empty())
        return failed("소리를 하나도 못 받았다. " + join_texts(problems));

    Status made = produce();
    // Another folder helps only when the disk refused the file; other failures would just repeat
    // there.
    if (!made && disk_refused(made.error()))
        made = produce_elsewhere(made, problems);
    if (!made) {
        std::vector<std::string> texts = {made.error()};
        texts.insert(texts.end(), problems.begin(), problems.end());
        return failed((f_.mode == "video" ? "합치기 실패: " : "변환 실패: ") + join_texts(texts));
    }

    std::vector<std::string> said = problems;
    // The name comes first because both side files are named after final_ and heed ascii_only_.
    // Steps that went as planned return an empty text, which join_texts drops.
    said.push_back(settle_name());
    said.push_back(write_marker_files());
    said.push_back(write_ink_file());
    said.insert(said.end(), f_.remarks.begin(), f_.remarks.end());
    // Last of the file steps, since it deletes the sources. Its notes exist only after this call,
    // so they are appended below it.
    keep_or_drop_work_files();
    said.insert(said.end(), notes_.begin(), notes_.end());

    Result r;
    r.ok = true;
    r.path = final_;
    r.seconds = f_.seconds;
    r.message = join_texts(said);
    r.markers = static_cast<int>(f_.markers.size());
    r.extras = extras_;
    r.ascii_only = ascii_only_;
    return r;
}

// Tries the folders in order until one takes the result. When none does, the caller gets the first
// refusal, which names the folder the user chose, and not the error of the last attempt.
Status Finisher::produce_elsewhere(const Status& refused, std::vector<std::string>& problems)
{
    const std::string own = folder_of(f_.wanted);
    for (const std::string& folder : f_.elsewhere) {
        std::error_code ec;
        std::filesystem::create_directories(u8path(folder), ec);
        // Skips a folder that cannot be created, and the one that has just refused.
        if (ec || u8path(folder) == u8path(own))
            continue;
        // Must happen before work_ changes, or the partial file in the previous folder would be
        // forgotten.
        remove_quietly(work_);
        // All three names move together, so settle_name renames within the new folder and the side
        // files follow. The recorded sources are still read from where they are.
        work_ = u8str(u8path(folder) / u8path(file_name(work_)));
        f_.wanted = u8str(u8path(folder) / u8path(file_name(f_.wanted)));
        f_.fallback = u8str(u8path(folder) / u8path(file_name(f_.fallback)));
        if (produce()) {
            // The reason once: the recording may have stopped for it already.
            const std::string words = system_words(refused.error());
            const bool said = std::any_of(problems.begin(), problems.end(), [&](const std::string& p) { return p.find(words) != std::string::npos; });
            problems.push_back((said ? "결과는 " : "저장 폴더에 쓸 수 없어(" + words + ") ") + folder + " 에 저장했다");
            return {};
        }
    }
    return refused;
}

// Makes work_ from the sources, then decodes its first second to the null muxer with a limit of 60
// s. Leaves a failed output in place; run or produce_elsewhere removes it.
Status Finisher::produce()
{
    std::vector<std::string> paths;
    std::vector<double> offsets;
    for (const SoundPart& p : f_.sounds) {
        // The choice of sources applies to video alone: "mic" takes the parts of that kind, "both"
        // takes all. A sound recording mixes whatever there is. Paths and offsets are pushed in
        // pairs because the mix matches them by index.
        if (f_.mode != "video" || f_.options.sound_apply == "both" || f_.options.sound_apply == p.kind) {
            paths.push_back(p.path);
            offsets.push_back(p.offset);
        }
    }
    Status made;
    if (f_.mode == "video") {
        // Markers travel into the video as chapters too.
        std::string chapters;
        // Chapters are an extra: if their file cannot be written, the path is cleared and the
        // video is made without them.
        if (f_.markers.size() > 0) {
            chapters = strip_extension(work_) + ".chapters.txt";
            if (!write_file(chapters, f_.markers.chapters_text(f_.video_seconds)))
                chapters.clear();
        }
        made = mux(f_.video, paths, work_, offsets, f_.options.audio_bitrate, f_.video_seconds, chapters);
        if (!chapters.empty())
            remove_quietly(chapters);
    } else {
        // The length is a minimum here: shorter sound is padded with silence, longer sound is not
        // cut.
        made = mix_audio(paths, work_, f_.options.audio_format, offsets, f_.options.audio_bitrate, f_.seconds);
    }
    if (!made)
        return Status::fail(system_words(made.error()));
    // The work files go only for a result that plays.
    if (const Status played = orvane::run({"-i", work_, "-t", "1", "-f", "null", "-"}, 60); !played)
        return Status::fail("만든 파일이 재생되지 않는다: " + system_words(played.error()));
    return {};
}

// Tries the wanted name, then the fallback, and at last leaves the file under its work name. That
// still counts as success, since the recording is whole, so final_ is set on all three paths.
std::string Finisher::settle_name()
{
    const StatusOr<std::string> wanted = move_to_free_name(work_, f_.wanted);
    if (wanted) {
        final_ = wanted.value();
        return {};
    }
    ascii_only_ = true;
    if (const StatusOr<std::string> fallback = move_to_free_name(work_, f_.fallback)) {
        final_ = fallback.value();
        return file_name(final_) + " 으로 저장했다(원래 이름은 쓸 수 없었다: " + wanted.error() + ")";
    }
    final_ = work_;
    return "이름을 바꾸지 못해 " + file_name(work_) + " 으로 남겼다(" + wanted.error() + ")";
}

// Saves text and CSV together under the Korean tag, then under the English one if that fails. The
// first pair that is saved ends the loop.
std::string Finisher::write_marker_files()
{
    if (f_.markers.size() == 0)
        return {};
    std::vector<std::string> tags = {"표식", "markers"};
    if (ascii_only_)
        tags.erase(tags.begin());
    const std::string folder = folder_of(final_);
    std::string txt, csv, note;
    for (const auto& tag : tags) {
        // A file that stands under a side file's name keeps it; the side file takes the next.
        txt = unique_path(folder, file_name(sidecar(final_, tag, "txt")));
        csv = unique_path(folder, file_name(sidecar(final_, tag, "csv")));
        const Status saved = f_.markers.save(txt, csv, file_name(final_));
        if (saved) {
            // With ascii_only_ set the English tag is the front one, so its use is expected and
            // needs no note.
            if (tag != tags.front())
                note = "표식 파일은 " + file_name(sidecar(final_, tag, "*")) + " 로 남겼다";
            break;
        }
        // Stands only if no later tag works; a success under the second tag replaces it.
        note = "표식 파일을 쓰지 못했다: " + saved.error();
        txt.clear();
        csv.clear();
    }
    if (txt.empty())
        return note;
    // Both files were saved above, so the format that was not asked for is deleted here: "txt"
    // drops the CSV, "both" keeps the two.
    for (const auto& [path, format] : {std::pair{txt, "txt"}, std::pair{csv, "csv"}}) {
        if (f_.options.marker_fmt == "both" || f_.options.marker_fmt == format)
            extras_.push_back(path);
        else
            remove_quietly(path);
    }
    return note;
}

// For video with the option on, writes the strokes still left at ink_at, after expiry, as JSON.
// The strokes are moved out of f_, so nothing after this may read them there.
std::string Finisher::write_ink_file()
{
    if (f_.mode != "video" || !f_.options.ink_save_json)
        return {};
    InkState drawing(f_.ink_fade, std::move(f_.ink));
    drawing.expire(f_.ink_at);
    const std::vector<Stroke> kept = drawing.snapshot().second;
    if (kept.empty())
        return {};
    std::string text = strokes_json(kept, f_.ink_origin, file_name(final_));
    // Rewrites the line ends where the platform's text files do not use a bare "\n".
    if (const std::string end = text_line_end(); end != "\n") {
        std::string lines;
        for (char c : text)
            c == '\n' ? lines += end : lines += c;
        text = std::move(lines);
    }
    std::vector<std::string> tags = {"필기", "ink"};
    if (ascii_only_)
        tags.erase(tags.begin());
    std::string note;
    for (const auto& tag : tags) {
        // A file that stands under the side file's name keeps it.
        const std::string path = unique_path(folder_of(final_), file_name(sidecar(final_, tag, "json")));
        const Status written = write_file_new(path, text);
        if (written) {
            extras_.push_back(path);
            return tag == tags.front() ? std::string() : "필기 파일은 " + file_name(path) + " 로 남겼다";
        }
        note = "필기 파일을 쓰지 못했다: " + written.error();
    }
    return note;
}

// Relies on final_ being settled. The video sources go in any case; sounds are deleted, converted
// or renamed according to the options.
void Finisher::keep_or_drop_work_files()
{
    if (!f_.video.empty())
        remove_quietly(f_.video);
    for (const std::string& part : f_.video_parts)
        remove_quietly(part);
    const bool keep = f_.options.keep_raw_audio || f_.options.sound_backup;
    const std::string base = strip_extension(final_);
    for (const SoundPart& p : f_.sounds) {
        if (!keep) {
            remove_quietly(p.path);
            continue;
        }
        // Keeping the raw sound without a backup means WAV; the backup format counts only when the
        // backup is on.
        const std::string fmt = f_.options.sound_backup ? f_.options.sound_backup_fmt : "wav";
        if (fmt != "wav") {
            // ffmpeg only ever writes ASCII names; the kept name is given by a rename.
            const std::string converted = f_.stem + "." + p.kind + ".out." + fmt;
            // The offset is zero because a kept sound stays as it was recorded, not shifted as in
            // the mix.
            if (mix_audio({p.path}, converted, fmt, {0.0}, f_.options.audio_bitrate)) {
                if (const StatusOr<std::string> kept = move_to_free_name(converted, base + "." + p.kind + "." + fmt)) {
                    // The raw sound goes only once its converted copy has its final name. If the
                    // conversion or the rename fails, control falls through and the WAV is kept
                    // instead.
                    remove_quietly(p.path);
                    extras_.push_back(kept.value());
                    continue;
                }
            }
            remove_quietly(converted);
        }
        // For a result talk.mp4 and the kind mic the kept file is talk.mic.wav, or the next free
        // name.
        if (const StatusOr<std::string> moved = move_to_free_name(p.path, base + "." + p.kind + ".wav")) {
            extras_.push_back(moved.value());
        } else {
            // The sound is still there, under its work name: say where.
            notes_.push_back(std::string(p.kind == "mic" ? "마이크" : "시스템") + " 소리 원본을 옮기지 못해 " + file_name(p.path) +
                             " 으로 남겼다(" + moved.error() + ")");
        }
    }
}

}  // namespace

// Joins with "; " in the given order, skipping empty texts and exact repeats: {"a", "", "b", "a"}
// gives "a; b".
std::string join_texts(const std::vector<std::string>& texts)
{
    std::string out;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const std::string& t = texts[i];
        // Several parts stopped by the same cause say it once.
        if (t.empty() || std::find(texts.begin(), texts.begin() + static_cast<std::ptrdiff_t>(i), t) != texts.begin() + static_cast<std::ptrdiff_t>(i))
            continue;
        if (!out.empty())
            out += "; ";
        out += t;
    }
    return out;
}

Result finalize(Finish f)
{
    return Finisher(std::move(f)).run();
}

}  // namespace orvane
