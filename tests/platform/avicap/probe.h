// ffprobe's view of a file: one map of fields per stream (frames counted by decoding).
#pragma once

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "tests/support/test_support.h"

namespace capture_test {

using Stream = std::map<std::string, std::string>;

// Runs ffprobe with -count_frames, so each stream's nb_read_frames comes from a full decode rather
// than the header. Returns an empty vector when the output holds no JSON object.
inline std::vector<Stream> Probe(const std::string& path, std::string* log = nullptr) {
    const auto r = testing_support::RunCommand(
        {"ffprobe", "-v", "error", "-count_frames", "-show_streams", "-of", "json", path});
    if (log)
        *log = r.output;
    std::vector<Stream> streams;
    // Parsing starts at the first '{', so any text printed ahead of the JSON is skipped.
    const auto begin = r.output.find('{');
    if (begin == std::string::npos)
        return streams;
    const QJsonDocument doc =
        QJsonDocument::fromJson(QByteArray::fromStdString(r.output.substr(begin)));
    for (const auto& s : doc.object().value("streams").toArray()) {
        Stream m;
        const QJsonObject o = s.toObject();
        // Every field is stored as a string. Numbers go through QString::number, so a width of
        // 1280 becomes "1280". Booleans, arrays and nested objects have no double value and become
        // "0".
        for (auto it = o.begin(); it != o.end(); ++it)
            m[it.key().toStdString()] = it.value().isString()
                                            ? it.value().toString().toStdString()
                                            : QString::number(it.value().toDouble()).toStdString();
        streams.push_back(m);
    }
    return streams;
}

// Returns the first stream whose codec_type matches, as a pointer into the caller's vector, or
// null when there is none.
inline const Stream* Find(const std::vector<Stream>& streams, const std::string& type) {
    for (const auto& s : streams)
        if (s.count("codec_type") && s.at("codec_type") == type)
            return &s;
    return nullptr;
}

// The streams must outlive the pointer: no temporaries.
const Stream* Find(std::vector<Stream>&&, const std::string&) = delete;

// A missing key gives -1. A value that atof cannot read gives 0.
inline double Number(const Stream& s, const std::string& key) {
    auto it = s.find(key);
    return it == s.end() ? -1 : std::atof(it->second.c_str());
}

}  // namespace capture_test
