#pragma once
// Everything about the ffmpeg program: finding it, its encoders, and the commands run after a recording.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane/status.h"

namespace orvane {

struct CodecInfo {
    const char* key;
    const char* cpu;
    std::vector<const char*> other_cpu;
    std::vector<const char*> hardware;  // in probing order
    const char* label;
};

// "h264", "hevc", "av1", in this order.
const std::vector<CodecInfo>& codecs();
const CodecInfo* codec_info(const std::string& key);

// The encoder choices a user has, in the order they are offered: "auto" tries the hardware
// families in turn, "cpu" takes the codec's software encoder, the others one family.
const std::vector<std::string>& ENCODER_CHOICES();
bool is_encoder_choice(std::string_view choice);

// Encoder family of a user's choice: "nvenc" NVIDIA, "qsv" Intel, "amf" AMD; "" for others.
std::string family_name(const std::string& choice);

constexpr int H264_MAX_W = 4096;
constexpr int H264_MAX_H = 2304;

int quality_crf(const std::string& quality);

// Path of the executable, cached once found; "" when there is none.
std::string find_ffmpeg();

// Whether ffmpeg lists the encoder.
bool has_encoder(const std::string& name);
// Whether the encoder really encodes a short clip here.
bool _probe(const std::string& name);
// First working hardware encoder of the codec, cached per codec for the run (thread-safe); "" for none.
std::string detect_hw_encoder(const std::string& codec = "h264");

struct ResolvedEncoder {
    std::string codec;
    std::string encoder;
    std::string note;
};
ResolvedEncoder resolve_encoder(const std::string& codec, const std::string& choice, int out_w, int out_h);

std::vector<std::string> encoder_args(const std::string& name, const std::string& quality);

// ffmpeg with "-hide_banner -loglevel error -y" and the arguments; a negative timeout waits for
// ever. A failure carries ffmpeg's error text.
Status run(const std::vector<std::string>& args, double timeout_seconds = -1);

std::string _audio_chain(int idx, double off, const std::string& tag);

// The parts of one work video joined in order into `out` (fragmented, as the parts are), through
// a list file at `list` that is removed afterwards.
Status join_videos(const std::vector<std::string>& parts, const std::string& list, const std::string& out);

// The video copied with the sound mixed in, cut to `duration`; `chapters` names an ffmetadata file
// whose chapters the result carries.
Status mux(const std::string& video, const std::vector<std::string>& audios, const std::string& out,
           const std::vector<double>& audio_offsets = {}, const std::string& bitrate = "160k",
           std::optional<double> duration = std::nullopt, const std::string& chapters = {});

// The sounds mixed into one file, padded with silence to `at_least` seconds: a source that ended
// early leaves the recording its length.
Status mix_audio(const std::vector<std::string>& audios, const std::string& out, const std::string& fmt,
                 const std::vector<double>& offsets = {}, const std::string& bitrate = "160k",
                 std::optional<double> at_least = std::nullopt);

// The argument lists of mux and mix_audio, without the leading options that run adds.
std::vector<std::string> mux_args(const std::string& video, const std::vector<std::string>& audios,
                                  const std::string& out, const std::vector<double>& audio_offsets,
                                  const std::string& bitrate, std::optional<double> duration,
                                  const std::string& chapters = {});
std::vector<std::string> mix_audio_args(const std::vector<std::string>& audios, const std::string& out,
                                        const std::string& fmt, const std::vector<double>& offsets,
                                        const std::string& bitrate, std::optional<double> at_least = std::nullopt);

// Fixed decimals, independent of the C locale.
std::string fixed_decimals(double value, int decimals);

inline constexpr const char* kNoFfmpeg = "ffmpeg 를 찾지 못했다";

}  // namespace orvane
