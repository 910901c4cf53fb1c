// Helpers of the V4L2 tests, which run in the test guest against the kernel's virtual video
// driver vivid at /dev/video0: vivid's own view of itself through v4l2-ctl (the tool V4L2 is
// checked with, independent of our platform layer), the capture window's dialogs driven like a
// user would, and what ffprobe and ffmpeg read from a recording.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace vivid {

inline constexpr const char* kNode = "/dev/video0";

// v4l2-ctl on vivid's capture node; its output (empty when it failed).
inline std::string Ctl(std::vector<std::string> args) {
    args.insert(args.begin(), {"v4l2-ctl", "-d", kNode});
    const auto r = testing_support::RunCommand(args);
    return r.exitCode == 0 ? r.output : std::string();
}

inline bool Set(const std::string& control, long value) {
    const auto r = testing_support::RunCommand(
        {"v4l2-ctl", "-d", kNode, "-c", control + "=" + std::to_string(value)});
    return r.exitCode == 0;
}

// A control's value as vivid reports it; -999999 when it cannot be read.
inline long Get(const std::string& control) {
    const std::string out = Ctl({"-C", control});
    const auto colon = out.find(':');
    return colon == std::string::npos ? -999999 : std::atol(out.c_str() + colon + 1);
}

// Every match of group 1 (and 2) of `pattern` in `text`.
inline std::vector<std::string> Matches(const std::string& text, const std::string& pattern) {
    std::vector<std::string> out;
    const std::regex re(pattern);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator();
         ++it) {
        std::string m = (*it)[1].str();
        if (it->size() > 2 && (*it)[2].matched) {
            m += "x" + (*it)[2].str();
        }
        out.push_back(m);
    }
    return out;
}

// The size vivid captures at now, "WxH", and its pixel format's fourcc.
inline std::string CurrentSize() {
    const auto m = Matches(Ctl({"--get-fmt-video"}), R"(Width/Height\s*:\s*(\d+)/(\d+))");
    return m.empty() ? std::string() : m[0];
}
inline std::string CurrentPixelFormat() {
    const auto m = Matches(Ctl({"--get-fmt-video"}), R"(Pixel Format\s*:\s*'([^']*)')");
    return m.empty() ? std::string() : m[0];
}

// Runs `act` on the modal dialog named `name` as soon as it shows, then presses its OK; answers
// every message box meanwhile with its default button, remembering its title.
class DialogDriver : public QObject {
  public:
    DialogDriver(QString name, std::function<void(QDialog&)> act)
        : name_(std::move(name)), act_(std::move(act)) {
        connect(&timer_, &QTimer::timeout, this, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box) {
                boxes.push_back(box->windowTitle().toStdString());
                box->defaultButton() ? box->defaultButton()->click() : box->reject();
                return;
            }
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!dialog || dialog->objectName() != name_ || shown) {
                return;
            }
            shown = true;
            act_(*dialog);
            dialog->accept();
        });
        timer_.start(20);
    }
    bool shown = false;
    std::vector<std::string> boxes;

  private:
    QString name_;
    std::function<void(QDialog&)> act_;
    QTimer timer_;
};

// What ffprobe reads from a file: its streams (one key=value map each) and its packets, in
// one run. With `decode`, nb_read_frames counts the frames that decode.
struct Probe {
    std::vector<std::map<std::string, std::string>> streams;
    std::vector<int> videoPlaces;  // each video packet's time stamp: its chunk in the stream
    long audioBytes = 0;

    const std::map<std::string, std::string>* Stream(const std::string& type) const {
        for (const auto& s : streams) {
            if (s.count("codec_type") && s.at("codec_type") == type) {
                return &s;
            }
        }
        return nullptr;
    }
};

inline Probe ProbeFile(const std::string& path, bool decode = false) {
    std::vector<std::string> args = {"ffprobe",
                                     "-v",
                                     "error",
                                     "-show_streams",
                                     "-show_entries",
                                     "packet=stream_index,pts,size",
                                     "-of",
                                     "flat=s=_",
                                     path};
    if (decode) {
        args.insert(args.begin() + 3, "-count_frames");
    }
    const auto r = testing_support::RunCommand(args);
    Probe probe;
    std::vector<std::map<std::string, std::string>> packets;
    std::istringstream lines(r.output);
    const std::regex re(R"re(^(streams_stream|packets_packet)_(\d+)_([a-z_]+)="?([^"]*)"?$)re");
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_match(line, m, re)) {
            auto& list = m[1].str() == "streams_stream" ? probe.streams : packets;
            const auto index = std::stoul(m[2].str());
            if (list.size() <= index) {
                list.resize(index + 1);
            }
            list[index][m[3].str()] = m[4].str();
        }
    }
    for (const auto& packet : packets) {
        const auto index = std::stoul(packet.at("stream_index"));
        if (index >= probe.streams.size()) {
            continue;
        }
        if (probe.streams[index]["codec_type"] == "video") {
            probe.videoPlaces.push_back(std::atoi(packet.at("pts").c_str()));
        } else if (probe.streams[index]["codec_type"] == "audio") {
            probe.audioBytes += std::atol(packet.at("size").c_str());
        }
    }
    return probe;
}

// The video of a recording of vivid's moving colour bars (test pattern "100% Colorbar",
// horizontal movement "Move Right", no text), and the loudness of its sound. Every chunk of the
// video stream is a place; an empty chunk repeats the picture before it (a dropped frame), and
// players (ffprobe among them) skip it, giving each picture its place as its time stamp. For
// each picture: how many frame periods of vivid's the bars had moved since the first one. vivid
// moves its pattern by 4 pixels per frame period by its own clock, whether or not a buffer was
// there to take the frame, so this is the frame's number on the device.
struct BarTrack {
    int places = 0;
    std::vector<int> placeOfPicture;
    std::vector<int> number;   // vivid's frame number of each picture, the first one's 0
    std::vector<int> misfit;   // pixels off a whole step, per picture (0 when clean)
    int repeats = 0;           // places without a picture of their own
    double meanVolume = -999;  // dB, of the sound stream
};

inline constexpr int kBarStep = 4;

inline BarTrack TrackBars(const std::string& path, const Probe& probe,
                          const std::filesystem::path& scratch) {
    BarTrack track;
    const auto* video = probe.Stream("video");
    if (!video) {
        return track;
    }
    const int width = std::atoi(video->at("width").c_str());
    const int height = std::atoi(video->at("height").c_str());
    track.places = std::atoi(video->at("nb_frames").c_str());
    track.placeOfPicture = probe.videoPlaces;
    track.repeats = track.places - static_cast<int>(track.placeOfPicture.size());
    const std::string raw = (scratch / "frames.gray").string();
    std::vector<std::string> args = {"ffmpeg", "-v",       "info",     "-y",        "-i",
                                     path,     "-map",     "0:v:0",    "-fps_mode", "passthrough",
                                     "-f",     "rawvideo", "-pix_fmt", "gray",      raw};
    if (probe.Stream("audio")) {
        args.insert(args.end(), {"-map", "0:a:0", "-af", "volumedetect", "-f", "null", "-"});
    }
    const auto decode = testing_support::RunCommand(args);
    std::smatch m;
    if (std::regex_search(decode.output, m, std::regex(R"(mean_volume: (-?[0-9.]+) dB)"))) {
        track.meanVolume = std::atof(m[1].str().c_str());
    }
    if (decode.exitCode != 0 || width <= 0 || height <= 0) {
        return track;
    }
    std::ifstream in(raw, std::ios::binary);
    const std::string pixels((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
    const std::size_t frameBytes = static_cast<std::size_t>(width) * height;
    const std::size_t pictures = std::min(pixels.size() / frameBytes, track.placeOfPicture.size());
    track.placeOfPicture.resize(pictures);
    // A row well inside the picture.
    auto row = [&](std::size_t picture) {
        const std::size_t y = static_cast<std::size_t>(height) * 3 / 4;
        std::vector<int> r(width);
        for (int x = 0; x < width; ++x) {
            r[x] = static_cast<unsigned char>(pixels[picture * frameBytes + y * width + x]);
        }
        return r;
    };
    const std::vector<int> first = pictures ? row(0) : std::vector<int>();
    for (std::size_t picture = 0; picture < pictures; ++picture) {
        const std::vector<int> r = row(picture);
        // The shift that lays the first picture's row over this one best.
        long best = -1;
        int shift = 0;
        for (int s = 0; s < width; ++s) {
            long error = 0;
            for (int x = 0; x < width; x += 2) {
                error += std::abs(r[(x + s) % width] - first[x]);
            }
            if (best < 0 || error < best) {
                best = error;
                shift = s;
            }
        }
        // vivid moves its bars by a step in proportion to the width (4 pixels at 640).
        const int step = std::max(kBarStep, kBarStep * width / 640);
        const int steps = (shift + step / 2) / step;
        track.number.push_back(steps);
        track.misfit.push_back(std::abs(shift - steps * step));
    }
    return track;
}

// "N frames (D dropped)" of the capture's final summary.
inline bool SummaryCounts(const std::string& summary, int* frames, int* dropped) {
    std::smatch m;
    if (!std::regex_search(summary, m, std::regex(R"((\d+) frames \((\d+) dropped\))"))) {
        return false;
    }
    *frames = std::stoi(m[1].str());
    *dropped = std::stoi(m[2].str());
    return true;
}

}  // namespace vivid
