/*
 * Makes a still picture in two steps. grab copies a screen rectangle into a four-byte-per-pixel
 * frame and paints ink and then the pointer into it; save encodes such a frame under a work name
 * and renames it to its final one. Both even the rectangle they are given, so pass save the same
 * rectangle that grab had, or the frame size will not match. The choice lists only offer keys and
 * texts: the delay is not waited for here.
 */
#include "orvane/shot.h"

#include <chrono>
#include <filesystem>

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>

#include "orvane/cursor.h"
#include "orvane/fsutil.h"
#include "orvane/inklayer.h"
#include "orvane/naming.h"
#include "orvane/pixels.h"

namespace orvane {

namespace {

struct Writer {
    const char* format;
    int quality;
};

// A format other than "jpg" and "webp" is written as PNG, where -1 leaves the compression to Qt's
// default.
Writer writer_of(const std::string& fmt)
{
    if (fmt == "jpg")
        return {"JPEG", 90};
    if (fmt == "webp")
        return {"WEBP", 90};
    return {"PNG", -1};
}

}  // namespace

const ShotChoices& FORMATS()
{
    static const ShotChoices formats = {{"png", "PNG"}, {"jpg", "JPG 90"}, {"webp", "WebP"}};
    return formats;
}

const std::vector<std::pair<int, std::string>>& DELAYS()
{
    static const std::vector<std::pair<int, std::string>> delays = {{0, "바로"}, {3, "3초"}, {5, "5초"}, {10, "10초"}};
    return delays;
}

const ShotChoices& SHOT_TARGETS()
{
    static const ShotChoices targets = {{"monitor", "모니터"}, {"all", "모든 모니터"}, {"region", "영역"}, {"window", "창"}};
    return targets;
}

Status grab(const Rect& rect, Frame& out, bool with_cursor, std::shared_ptr<InkState> ink_state, PointerPos cursor_pos)
{
    const Rect r = rect.even();
    out.assign(r.frame_bytes(), 0);
    {
        ScreenSource source(rect);
        if (Status s = source.open(); !s)
            return s;
        // Where the desktop sends the screen as pictures (Wayland), one must have come.
        if (!source.picture_arrived(kFirstPictureWait)) {
            source.close();
            return Status::fail("데스크톱이 2초 안에 화면을 보내지 않아 찍지 못했다. 화면이 바뀐 뒤 다시 찍어 보라");
        }
        // The result is held until the source is closed, so a failed copy releases the source too.
        Status s = source.grab(out.data());
        source.close();
        if (!s)
            return s;
    }
    // What the screen left in the fourth byte is no transparency: a picture is opaque.
    copy_opaque(out.data(), out.data(), out.size() / 4);
    // A view of the same bytes, so ink and pointer are painted straight into the caller's frame.
    const std::span<std::uint8_t> view(out.data(), out.size());
    // An overlay the system cannot keep out of the copy has put its ink there already.
    if (ink_state && ink_state->on_screen() != r) {
        InkLayer layer(std::move(ink_state), r);
        if (Status s = layer.composite(view); !s)
            return s;
    }
    // The pointer goes on after the ink so that it lies on top. A given cursor_pos is asked in
    // place of position().
    if (with_cursor)
        if (Status s = draw(view, r, cursor_pos ? cursor_pos() : position(), _SCALE, false); !s)
            return s;
    return {};
}

ShotResult save(const Frame& raw, const Rect& rect, const std::string& folder, const std::string& given_fmt,
                const std::string& note, bool clipboard)
{
    const Rect r = rect.even();
    // Settles the format once, so that the file's extension and the encoder picked by writer_of
    // agree even for an unknown key.
    const std::string fmt = given_fmt == "jpg" || given_fmt == "webp" ? given_fmt : "png";
    ShotResult result;
    // QImage takes the buffer on faith, so a frame too short for the rectangle would be read past
    // its end. A 100 x 50 picture needs 100 * 50 * 4 = 20000 bytes.
    if (raw.size() != r.frame_bytes()) {
        result.message = "프레임 크기가 영역과 맞지 않는다";
        return result;
    }
    // The error is not looked at here: a folder that could not be made shows up as a failed
    // image.save below.
    std::error_code ec;
    std::filesystem::create_directories(u8path(folder), ec);
    // The image borrows the pixels of `raw` and does not own them.
    QImage image(raw.data(), r.width, r.height, r.width * 4, QImage::Format_ARGB32);
    if (fmt != "png")
        image = image.convertToFormat(QImage::Format_RGB32);
    const Writer w = writer_of(fmt);
    const long long ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // The work file lies in the target folder, so the final move stays within it. The process id
    // keeps two running programs apart: process 4321 at 1700000012345 ms writes
    // wk_shot_4321_12345.png.
    const std::string temp =
        u8str(u8path(folder) / u8path("wk_shot_" + std::to_string(QCoreApplication::applicationPid()) + "_" + std::to_string(ms % 100000) + "." + fmt));
    if (!image.save(QString::fromStdString(temp), w.format, w.quality)) {
        remove_quietly(temp);
        result.message = std::string(w.format) + " 저장 실패";
        return result;
    }
    // The second attempt leaves out the note, the part of the name that came from the caller.
    StatusOr<std::string> moved = move_to_free_name(temp, u8str(u8path(folder) / u8path(make_name(fmt, note))));
    if (!moved) {
        // Copied before `moved` is assigned again, which would destroy the first error.
        const std::string refused = moved.error();
        moved = move_to_free_name(temp, u8str(u8path(folder) / u8path(make_name(fmt))));
        // Saved, but not under the name the user was shown: say so.
        if (moved)
            result.message = "원래 이름은 쓸 수 없어 날짜 이름으로 저장했다(" + refused + ")";
    }
    if (!moved) {
        // Nothing of it may stay behind under a work name.
        remove_quietly(temp);
        result.message = moved.error();
        return result;
    }
    // A PNG image still points into `raw`, so the clipboard gets a deep copy that can outlive the
    // frame. Without an application object there is no clipboard to use.
    if (clipboard && QGuiApplication::instance())
        QGuiApplication::clipboard()->setImage(image.copy());
    // A success may still carry a message, set above when the dated name was used.
    result.ok = true;
    result.path = moved.value();
    result.width = r.width;
    result.height = r.height;
    return result;
}

}  // namespace orvane
