/*
 * Obtains a PipeWire stream of a monitor from the desktop portal over the user's D-Bus.
 * PortalCast::start builds an SdBusCast and runs its steps strictly in order: connect, create a
 * session, select sources, start, and open the PipeWire descriptor. The three middle steps go
 * through request(), which sends a call and then pumps the bus until the portal's Response signal
 * arrives or the deadline shared by the whole run passes. Each step leaves what the next one needs
 * in the object, above all the session path. Destroying the object closes both the descriptor and
 * the session, also after a run that failed halfway.
 */
#include "orvane/portal.h"

#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string_view>

namespace orvane {

namespace {

constexpr const char* kDesktop = "org.freedesktop.portal.Desktop";
constexpr const char* kDesktopPath = "/org/freedesktop/portal/desktop";
constexpr const char* kScreenCast = "org.freedesktop.portal.ScreenCast";
// Used when there is no user bus, when the portal or its interface is absent, and when its version
// cannot be read.
constexpr const char* kNoPortal = "데스크톱이 화면 공유(ScreenCast 포털)를 주지 않아 화면을 찍을 수 없다";

// Portal flags (ScreenCast interface).
constexpr std::uint32_t kMonitor = 1;
// Bits of the AvailableCursorModes mask, and also the values sent back as cursor_mode.
constexpr std::uint32_t kCursorHidden = 1;
constexpr std::uint32_t kCursorEmbedded = 2;
constexpr std::uint32_t kPersistUntilRevoked = 2;

// These deleters release sd-bus objects on every early return; the bus one also sends what is
// still queued before it closes.
struct BusDeleter {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct MessageDeleter {
    void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};
struct SlotDeleter {
    void operator()(sd_bus_slot* s) const { sd_bus_slot_unref(s); }
};
using Bus = std::unique_ptr<sd_bus, BusDeleter>;
using Message = std::unique_ptr<sd_bus_message, MessageDeleter>;
using Slot = std::unique_ptr<sd_bus_slot, SlotDeleter>;

// `r` is a negative errno, as sd-bus returns it. The text sent by the other side is preferred
// because it says more than the errno.
std::string bus_text(int r, const sd_bus_error* error = nullptr)
{
    if (error && sd_bus_error_is_set(error) && error->message)
        return error->message;
    return std::strerror(-r);
}

// Calls `fn` for every entry of an a{sv} with the message at the entry's variant; `fn` reads it
// or answers false to have it skipped.
int read_vardict(sd_bus_message* m, const std::function<bool(std::string_view, const char*)>& fn)
{
    int r = sd_bus_message_enter_container(m, 'a', "{sv}");
    if (r < 0)
        return r;
    // Entering gives 1 for another entry, 0 at the end of the array and a negative value on error,
    // so the loop's last `r` has to be checked after it.
    while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
        const char* key = nullptr;
        if ((r = sd_bus_message_read(m, "s", &key)) < 0)
            return r;
        char type = 0;
        const char* contents = nullptr;
        // For a variant, `contents` becomes the signature of the value inside, such as "s" or
        // "(ii)", so `fn` can check the type before it reads.
        if ((r = sd_bus_message_peek_type(m, &type, &contents)) < 0)
            return r;
        // Skipping needs the variant still unread, so `fn` should answer false before it consumes
        // anything. The entry can be left only once its value has been read or skipped.
        if (!fn(key, contents) && (r = sd_bus_message_skip(m, "v")) < 0)
            return r;
        if ((r = sd_bus_message_exit_container(m)) < 0)
            return r;
    }
    if (r < 0)
        return r;
    return sd_bus_message_exit_container(m);
}

// Reads a variant of two ints, as the portal gives sizes and positions.
bool read_pair(sd_bus_message* m, const char* contents, int& a, int& b)
{
    // The type is checked before reading, so a mismatch leaves the message where it was and
    // read_vardict can skip the value.
    if (std::strcmp(contents, "(ii)") != 0)
        return false;
    return sd_bus_message_read(m, "v", "(ii)", &a, &b) >= 0;
}

bool read_string(sd_bus_message* m, const char* contents, std::string& out)
{
    const char* s = nullptr;
    // Object paths and plain strings are both read as char pointers, so either type is accepted
    // for a value such as the session handle.
    if (std::strcmp(contents, "s") != 0 && std::strcmp(contents, "o") != 0)
        return false;
    if (sd_bus_message_read(m, "v", contents, &s) < 0)
        return false;
    // The text belongs to the message and is copied to outlive it. On failure `out` keeps its
    // earlier value.
    out = s ? s : "";
    return true;
}

int read_streams(sd_bus_message* m, std::vector<CastStream>& out)
{
    // The message must stand at the variant. It holds an array of structs, each a node number
    // followed by a property dictionary, so three levels are entered and then left in reverse
    // order.
    int r = sd_bus_message_enter_container(m, 'v', "a(ua{sv})");
    if (r < 0)
        return r;
    if ((r = sd_bus_message_enter_container(m, 'a', "(ua{sv})")) < 0)
        return r;
    while ((r = sd_bus_message_enter_container(m, 'r', "ua{sv}")) > 0) {
        CastStream s;
        if ((r = sd_bus_message_read(m, "u", &s.node)) < 0)
            return r;
        r = read_vardict(m, [&](std::string_view key, const char* contents) {
            if (key == "size")
                return read_pair(m, contents, s.width, s.height);
            if (key == "position") {
                // Read into a local first, so that `position` stays unset unless both numbers
                // arrived.
                Point p;
                if (!read_pair(m, contents, p.x, p.y))
                    return false;
                s.position = p;
                return true;
            }
            return false;
        });
        if (r < 0 || (r = sd_bus_message_exit_container(m)) < 0)
            return r;
        out.push_back(s);
    }
    if (r < 0 || (r = sd_bus_message_exit_container(m)) < 0)
        return r;
    return sd_bus_message_exit_container(m);
}

class SdBusCast final : public PortalCast {
public:
    // The session is closed over the bus, which still works here because members are destroyed
    // only after this body. An empty path means no session was created, so there is nothing to
    // close.
    ~SdBusCast() override
    {
        if (fd_ >= 0)
            ::close(fd_);
        if (bus_ && !session_.empty())
            sd_bus_call_method(bus_.get(), kDesktop, session_.c_str(), "org.freedesktop.portal.Session", "Close",
                               nullptr, nullptr, "");
    }

    Status run(const CastAsk& ask, double timeout_seconds);

    int pipewire_fd() const override { return fd_; }
    const std::vector<CastStream>& streams() const override { return streams_; }
    const std::string& restore_token() const override { return token_; }
    bool pointer_drawn() const override { return pointer_drawn_; }

private:
    // One portal request: `fill` appends the arguments before the options, `options` appends
    // entries to the options; waits for the Response and hands its results to `results`.
    Status request(const char* method, const std::function<int(sd_bus_message*)>& fill,
                   const std::function<int(sd_bus_message*)>& options,
                   const std::function<int(sd_bus_message*)>& results);
    // Reads an unsigned property of the ScreenCast interface; 0 stands for a failed read too.
    std::uint32_t property(const char* name);
    // The steps of run, in order: the user bus, the session, the monitor and pointer asked for,
    // the user's answer with the streams, and PipeWire's descriptor.
    Status connect();
    Status create_session();
    Status select_sources(const CastAsk& ask, std::uint32_t version);
    Status start();
    Status open_remote();

    // The connection has to live as long as the cast, since the portal ties a session to the
    // client that made it.
    Bus bus_;
    std::string sender_;
    // Object path of the session, empty until create_session has succeeded.
    std::string session_;
    std::vector<CastStream> streams_;
    std::string token_;
    bool pointer_drawn_ = false;
    // Owned by this object; -1 until open_remote has succeeded.
    int fd_ = -1;
    // On the now_seconds() clock, set once per run and shared by its requests.
    double deadline_ = 0;
    std::mt19937 random_{std::random_device{}()};
};

// A steady clock, so changes to the system time do not shorten or stretch the wait.
double now_seconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Filled by on_response while request() pumps the bus. It lives on request()'s stack, and
// `results` points at that call's own argument.
struct Answer {
    bool got = false;
    std::uint32_t code = 0;
    const std::function<int(sd_bus_message*)>* results = nullptr;
    int read_error = 0;
};

int on_response(sd_bus_message* m, void* userdata, sd_bus_error*)
{
    auto* answer = static_cast<Answer*>(userdata);
    // Set before anything is read, so even a malformed answer ends the wait and is reported
    // through read_error.
    answer->got = true;
    if (int r = sd_bus_message_read(m, "u", &answer->code); r < 0) {
        answer->read_error = r;
        return 0;
    }
    // Results are read only for code 0, which means success, and only if the caller gave a reader;
    // select_sources passes none.
    if (answer->code == 0 && *answer->results)
        if (int r = (*answer->results)(m); r < 0)
            answer->read_error = r;
    return 0;
}

Status SdBusCast::request(const char* method, const std::function<int(sd_bus_message*)>& fill,
                          const std::function<int(sd_bus_message*)>& options,
                          const std::function<int(sd_bus_message*)>& results)
{
    // The portal builds the request's path from the sender and this token, so the path is known
    // before the call. With sender 1_42 and token orvane7 it ends in /request/1_42/orvane7.
    const std::string handle = "orvane" + std::to_string(random_());
    const std::string path = std::string(kDesktopPath) + "/request/" + sender_ + "/" + handle;
    Answer answer;
    answer.results = &results;
    // Subscribed before the call: a quick desktop may answer before the call returns.
    sd_bus_slot* raw_slot = nullptr;
    int r = sd_bus_match_signal(bus_.get(), &raw_slot, kDesktop, path.c_str(), "org.freedesktop.portal.Request",
                                "Response", on_response, &answer);
    if (r < 0)
        return Status::fail(std::string("화면 공유 요청을 듣지 못했다: ") + bus_text(r));
    // Declared after `answer`, so it is destroyed first and the match is gone before the Answer it
    // points to.
    Slot slot(raw_slot);

    sd_bus_message* raw = nullptr;
    if ((r = sd_bus_message_new_method_call(bus_.get(), &raw, kDesktop, kDesktopPath, kScreenCast, method)) < 0)
        return Status::fail(bus_text(r));
    Message call(raw);
    // Arguments go in signature order: what `fill` appends, then the options dictionary, which has
    // to stay open while handle_token and the caller's entries are added.
    if ((r = fill ? fill(call.get()) : 0) < 0 || (r = sd_bus_message_open_container(call.get(), 'a', "{sv}")) < 0 ||
        (r = sd_bus_message_append(call.get(), "{sv}", "handle_token", "s", handle.c_str())) < 0 ||
        (r = options ? options(call.get()) : 0) < 0 || (r = sd_bus_message_close_container(call.get())) < 0)
        return Status::fail(bus_text(r));

    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    // A timeout of 0 selects sd-bus's default. The reply itself is not needed, because the outcome
    // comes with the Response signal.
    r = sd_bus_call(bus_.get(), call.get(), 0, &error, &reply);
    sd_bus_message_unref(reply);
    if (r < 0) {
        // These errors mean that no portal, or none with ScreenCast, is there to answer, so they
        // share one message; other errors keep their own text.
        const bool missing = sd_bus_error_has_name(&error, SD_BUS_ERROR_SERVICE_UNKNOWN) ||
                             sd_bus_error_has_name(&error, SD_BUS_ERROR_UNKNOWN_INTERFACE) ||
                             sd_bus_error_has_name(&error, SD_BUS_ERROR_UNKNOWN_METHOD) ||
                             sd_bus_error_has_name(&error, SD_BUS_ERROR_UNKNOWN_OBJECT);
        Status s = Status::fail(missing ? std::string(kNoPortal)
                                        : std::string("화면 공유 요청이 실패했다: ") + bus_text(r, &error));
        sd_bus_error_free(&error);
        return s;
    }

    while (!answer.got) {
        r = sd_bus_process(bus_.get(), nullptr);
        if (r < 0)
            return Status::fail("데스크톱과의 연결이 끊겼다: " + bus_text(r));
        // Something was processed and more may be queued, so the queue is emptied before sleeping;
        // otherwise an answer already received could sit there unnoticed.
        if (r > 0)
            continue;
        const double left = deadline_ - now_seconds();
        if (left <= 0)
            return Status::fail("데스크톱이 화면 공유 요청에 답하지 않았다");
        // The wait is in microseconds: 2.5 seconds left becomes 2500000. Waking early does no
        // harm, as the loop checks the answer and the time again.
        sd_bus_wait(bus_.get(), static_cast<std::uint64_t>(left * 1e6));
    }
    // 1: the user cancelled; 2: the desktop ended the request some other way.
    if (answer.code == 1)
        return Status::fail("화면 공유를 허락하지 않아 녹화하지 않았다");
    if (answer.code != 0)
        return Status::fail("데스크톱이 화면 공유를 거절했다");
    if (answer.read_error < 0)
        return Status::fail("데스크톱의 화면 공유 답을 읽지 못했다: " + bus_text(answer.read_error));
    return {};
}

std::uint32_t SdBusCast::property(const char* name)
{
    // Keeps its 0 if the read fails: run() takes that as no portal, and select_sources as no
    // cursor mode on offer.
    std::uint32_t value = 0;
    sd_bus_get_property_trivial(bus_.get(), kDesktop, kDesktopPath, kScreenCast, name, nullptr, 'u', &value);
    return value;
}

Status SdBusCast::run(const CastAsk& ask, double timeout_seconds)
{
    // One deadline for all the requests together, so time the user spends in the chooser is not
    // granted again to a later step.
    deadline_ = now_seconds() + timeout_seconds;
    Status s = connect();
    const std::uint32_t version = s ? property("version") : 0;
    if (s && version == 0)
        return Status::fail(kNoPortal);
    // A failed step leaves `s` false, which skips the remaining ones and returns the first error.
    if (s)
        s = create_session();
    if (s)
        s = select_sources(ask, version);
    if (s)
        s = start();
    if (s)
        s = open_remote();
    return s;
}

Status SdBusCast::connect()
{
    sd_bus* raw = nullptr;
    if (int r = sd_bus_open_user(&raw); r < 0)
        return Status::fail(std::string(kNoPortal) + " (" + bus_text(r) + ")");
    bus_.reset(raw);
    const char* unique = nullptr;
    if (int r = sd_bus_get_unique_name(bus_.get(), &unique); r < 0 || !unique)
        return Status::fail(kNoPortal);
    // Request paths use the unique name without its colon and with dots as underscores. If this
    // differed from the portal's form, the Response would never match the subscription.
    sender_ = unique + 1;  // ":1.42" → "1_42"
    for (char& c : sender_)
        if (c == '.')
            c = '_';
    return {};
}

Status SdBusCast::create_session()
{
    const std::string session_handle = "orvane" + std::to_string(random_());
    Status s = request(
        "CreateSession", nullptr,
        [&](sd_bus_message* m) {
            // Names the session, separately from the handle_token that request() adds for the
            // request itself.
            return sd_bus_message_append(m, "{sv}", "session_handle_token", "s", session_handle.c_str());
        },
        [&](sd_bus_message* m) {
            return read_vardict(m, [&](std::string_view key, const char* contents) {
                return key == "session_handle" && read_string(m, contents, session_);
            });
        });
    // A success code without a session path is still a failure, because every later call needs
    // that path.
    if (s && session_.empty())
        return Status::fail("데스크톱이 화면 공유 세션을 만들지 않았다");
    return s;
}

Status SdBusCast::select_sources(const CastAsk& ask, std::uint32_t version)
{
    // A bit mask: 3 offers both hidden and embedded, so a wanted pointer gives 2 and an unwanted
    // one gives 1. If the wanted mode is not offered, `cursor` stays 0 and the option is left out.
    const std::uint32_t cursors = property("AvailableCursorModes");
    std::uint32_t cursor = 0;
    if (ask.pointer && (cursors & kCursorEmbedded))
        cursor = kCursorEmbedded;
    else if (!ask.pointer && (cursors & kCursorHidden))
        cursor = kCursorHidden;
    // Records the mode actually requested, so pointer_drawn() is false when embedding was wanted
    // but not offered.
    pointer_drawn_ = cursor == kCursorEmbedded;
    return request(
        "SelectSources", [&](sd_bus_message* m) { return sd_bus_message_append(m, "o", session_.c_str()); },
        [&](sd_bus_message* m) {
            int r = sd_bus_message_append(m, "{sv}", "types", "u", kMonitor);
            // Limits the user's choice to a single source.
            if (r >= 0)
                r = sd_bus_message_append(m, "{sv}", "multiple", "b", 0);
            if (r >= 0 && cursor != 0)
                r = sd_bus_message_append(m, "{sv}", "cursor_mode", "u", cursor);
            // Persistence and restore tokens came with version 4 of the interface, so older
            // portals are not sent them.
            if (r >= 0 && version >= 4)
                r = sd_bus_message_append(m, "{sv}", "persist_mode", "u", kPersistUntilRevoked);
            if (r >= 0 && version >= 4 && !ask.restore_token.empty())
                r = sd_bus_message_append(m, "{sv}", "restore_token", "s", ask.restore_token.c_str());
            return r;
        },
        nullptr);
}

Status SdBusCast::start()
{
    Status s = request(
        "Start",
        [&](sd_bus_message* m) { return sd_bus_message_append(m, "os", session_.c_str(), ""); }, nullptr,
        [&](sd_bus_message* m) {
            return read_vardict(m, [&](std::string_view key, const char* contents) {
                // Streams land in streams_ and the grant in token_, which stays empty if the
                // portal sends none.
                if (key == "streams")
                    return read_streams(m, streams_) >= 0;
                if (key == "restore_token")
                    return read_string(m, contents, token_);
                return false;
            });
        });
    if (s && streams_.empty())
        return Status::fail("데스크톱이 공유할 화면을 주지 않았다");
    return s;
}

Status SdBusCast::open_remote()
{
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    // This call answers directly with the descriptor, so it does not go through request(). The
    // final 0 is the entry count of an empty options dictionary.
    int r = sd_bus_call_method(bus_.get(), kDesktop, kDesktopPath, kScreenCast, "OpenPipeWireRemote", &error, &reply,
                               "oa{sv}", session_.c_str(), 0);
    Message owned(reply);
    int fd = -1;
    if (r >= 0)
        r = sd_bus_message_read(reply, "h", &fd);
    if (r < 0) {
        Status failed = Status::fail("화면 공유 스트림을 열지 못했다: " + bus_text(r, &error));
        sd_bus_error_free(&error);
        return failed;
    }
    // The message owns its descriptor.
    fd_ = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (fd_ < 0)
        return Status::fail(std::string("화면 공유 스트림을 열지 못했다: ") + std::strerror(errno));
    return {};
}

}  // namespace

bool wayland_session()
{
    const char* display = std::getenv("WAYLAND_DISPLAY");
    const char* type = std::getenv("XDG_SESSION_TYPE");
    // Either variable is enough, and an empty WAYLAND_DISPLAY counts as unset.
    return (display && *display) || (type && std::string_view(type) == "wayland");
}

StatusOr<std::unique_ptr<PortalCast>> PortalCast::start(const CastAsk& ask, double timeout_seconds)
{
    auto cast = std::make_unique<SdBusCast>();
    // On failure the cast is destroyed on return, which also closes a session that was already
    // created.
    if (Status s = cast->run(ask, timeout_seconds); !s)
        return s;
    return std::unique_ptr<PortalCast>(std::move(cast));
}

}  // namespace orvane
