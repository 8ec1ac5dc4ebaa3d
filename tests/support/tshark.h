// tshark, Wireshark's decoder, over a capture: an independent reading of the frames on the air.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace qzl_test {

// True when tshark is on the path (scripts/test installs it). The shell looks it up; running tshark to ask
// would cost a whole start of it (more than a second of CPU) in every test process that reads a capture.
inline bool HaveTshark()
{
    static const bool have = std::system("command -v tshark >/dev/null 2>&1") == 0;
    return have;
}

// Writes frames into a pcap of linktype 105 (IEEE 802.11 without radiotap), one a second.
inline void WritePcap(const std::string& path, const std::vector<std::vector<uint8_t>>& frames)
{
    std::ofstream out(path, std::ios::binary);
    auto put32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto put16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    put32(0xA1B2C3D4u);
    put16(2);
    put16(4);
    put32(0);
    put32(0);
    put32(65535);
    put32(105);
    uint32_t second = 1;
    for (const std::vector<uint8_t>& f : frames) {
        put32(second++);
        put32(0);
        put32(static_cast<uint32_t>(f.size()));
        put32(static_cast<uint32_t>(f.size()));
        out.write(reinterpret_cast<const char*>(f.data()), static_cast<std::streamsize>(f.size()));
    }
}

// Runs tshark with these arguments and gives its output lines (none when it cannot be run).
inline std::vector<std::string> Tshark(const std::string& args)
{
    std::vector<std::string> lines;
    FILE* p = popen(("tshark " + args + " 2>/dev/null").c_str(), "r");
    if (p == nullptr) {
        return lines;
    }
    char buffer[8192];
    while (std::fgets(buffer, sizeof(buffer), p) != nullptr) {
        std::string line(buffer);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
            line.pop_back();
        }
        lines.push_back(line);
    }
    pclose(p);
    return lines;
}

// One line of `tshark -T fields` split at its tabs.
inline std::vector<std::string> TsharkFields(const std::string& line)
{
    std::vector<std::string> out(1);
    for (char c : line) {
        if (c == '\t') {
            out.emplace_back();
        } else {
            out.back() += c;
        }
    }
    return out;
}

// ---- several questions of one capture, or one question of several, in one run ----------------------
// A start of tshark costs about half a CPU-second before it reads a frame (its dissectors' tables and
// its data files), more than reading the few hundred frames of a test's capture. So a test that asks a
// capture several questions reads it once, with every field any question reads and a display filter
// that keeps every frame any of them wants, and tells the frames apart by tshark's text of those fields
// (TsharkTable, TsharkHas); and a test that asks several captures the same question reads them joined
// into one file (TsharkEach).

// One frame as tshark read it: a field's name -> tshark's text of it ("" when the frame has none).
using TsharkRow = std::map<std::string, std::string>;

// The frames of `pcap` that `filter` keeps, each with `fields` (tshark's -e names), in capture order.
// `options` go before the filter (decryption keys, preferences).
inline std::vector<TsharkRow> TsharkTable(const std::string& pcap, const std::string& filter,
                                          const std::vector<std::string>& fields, const std::string& options = "")
{
    std::string args = "-r " + pcap + (options.empty() ? "" : " " + options) + " -Y '" + filter + "' -T fields";
    for (const std::string& f : fields) {
        args += " -e " + f;
    }
    std::vector<TsharkRow> rows;
    for (const std::string& line : Tshark(args)) {
        std::vector<std::string> cells = TsharkFields(line);
        cells.resize(fields.size());
        TsharkRow row;
        for (size_t i = 0; i < fields.size(); ++i) {
            row[fields[i]] = cells[i];
        }
        rows.push_back(row);
    }
    return rows;
}

// The field's text in the row ("" when it has none).
inline std::string TsharkText(const TsharkRow& row, const std::string& field)
{
    auto at = row.find(field);
    return at == row.end() ? std::string() : at->second;
}

// True when one of the field's values in the row (tshark lists several with commas) is the number
// `value`, as tshark's display filter `field == value` finds it (tshark prints some fields in hex).
inline bool TsharkHas(const TsharkRow& row, const std::string& field, unsigned long long value)
{
    const std::string text = TsharkText(row, field);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(',', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string one = text.substr(start, end - start);
        char* stop = nullptr;
        const unsigned long long n = std::strtoull(one.c_str(), &stop, 0);
        if (!one.empty() && stop != nullptr && *stop == '\0' && n == value) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

// The fields' texts of a row joined with tabs, as `-T fields` with those fields prints the frame.
inline std::string TsharkLine(const TsharkRow& row, const std::vector<std::string>& fields)
{
    std::string line;
    for (size_t i = 0; i < fields.size(); ++i) {
        line += (i == 0 ? "" : "\t") + TsharkText(row, fields[i]);
    }
    return line;
}

// Writes the records of several pcap files of one format and link type into `joined`, in the order
// given; `frames` gets the count of records each gave. False, with the reason, when one cannot be
// read or differs in its format.
inline bool JoinCaptures(const std::vector<std::string>& captures, const std::string& joined,
                         std::vector<size_t>* frames, std::string* error)
{
    frames->clear();
    std::string head;
    std::string out;
    for (const std::string& path : captures) {
        std::ifstream in(path, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (bytes.size() < 24) {
            *error = path + ": no pcap header";
            return false;
        }
        if (head.empty()) {
            head = bytes.substr(0, 24);
            out = head;
        } else if (bytes.compare(0, 4, head, 0, 4) != 0 || bytes.compare(20, 4, head, 20, 4) != 0) {
            *error = path + ": another format or link type than " + captures.front();
            return false;
        }
        size_t at = 24;
        size_t count = 0;
        while (at < bytes.size()) {
            uint32_t length = 0;
            if (bytes.size() - at < 16) {
                *error = path + ": a record header cut short";
                return false;
            }
            std::memcpy(&length, bytes.data() + at + 8, 4);
            if (bytes.size() - at - 16 < length) {
                *error = path + ": a record cut short";
                return false;
            }
            at += 16 + length;
            ++count;
        }
        out.append(bytes, 24, std::string::npos);
        frames->push_back(count);
    }
    std::ofstream file(joined, std::ios::binary);
    file.write(out.data(), static_cast<std::streamsize>(out.size()));
    if (!file) {
        *error = joined + ": not written";
        return false;
    }
    return true;
}

// One question of several captures: tshark's lines for `-Y filter -T fields <fieldArgs>` over each,
// from one run over the captures joined into `joined`. For fields that depend on the frame alone (a
// frame's answer to a question that depends on the frames before it, such as a decrypted payload or a
// session's analysis, could change in the joined file). Empty, with a failure, when they cannot be
// joined.
inline std::vector<std::vector<std::string>> TsharkEach(const std::vector<std::string>& captures,
                                                        const std::string& joined, const std::string& filter,
                                                        const std::string& fieldArgs)
{
    std::vector<std::vector<std::string>> each(captures.size());
    std::vector<size_t> frames;
    std::string error;
    if (!JoinCaptures(captures, joined, &frames, &error)) {
        ADD_FAILURE() << error;
        return each;
    }
    for (const std::string& line : Tshark("-r " + joined + " -Y '" + filter + "' -T fields -e frame.number " + fieldArgs)) {
        const size_t tab = line.find('\t');
        size_t number = std::strtoull(line.substr(0, tab).c_str(), nullptr, 10);
        size_t capture = 0;
        while (capture < frames.size() && number > frames[capture]) {
            number -= frames[capture++];
        }
        if (number == 0 || capture == frames.size()) {
            ADD_FAILURE() << "tshark named a frame past the joined captures: " << line;
            continue;
        }
        each[capture].push_back(tab == std::string::npos ? std::string() : line.substr(tab + 1));
    }
    return each;
}

}  // namespace qzl_test
