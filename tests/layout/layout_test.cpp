// The shape of the driver's sources: rules a reviewer would otherwise have to check by reading.
//
// The adapter object is made of records each layer declares in its own record header; the adapter's
// and the port's headers include only the platform stand-in and those record headers, so that they
// never pull a layer's services into the files that include them.
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const fs::path kDriver = fs::path(QZL_SOURCE_DIR) / "driver";

std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The text without comments, string literals and preprocessor lines.
std::string Code(const std::string& text)
{
    std::string out;
    size_t i = 0;
    bool lineStart = true;
    while (i < text.size()) {
        if (text.compare(i, 2, "//") == 0) {
            i = text.find('\n', i);
            if (i == std::string::npos) {
                break;
            }
            continue;
        }
        if (text.compare(i, 2, "/*") == 0) {
            size_t end = text.find("*/", i + 2);
            i = end == std::string::npos ? text.size() : end + 2;
            continue;
        }
        if (lineStart && text[i] == '#') {
            // A directive, with its continuation lines.
            while (i < text.size() && text[i] != '\n') {
                if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\n') {
                    ++i;
                }
                ++i;
            }
            continue;
        }
        if (text[i] == '"' || text[i] == '\'') {
            char quote = text[i++];
            while (i < text.size() && text[i] != quote) {
                i += text[i] == '\\' ? 2 : 1;
            }
            ++i;
            out += "\"\"";
            continue;
        }
        if (text[i] == '\n') {
            lineStart = true;
        } else if (text[i] != ' ' && text[i] != '\t') {
            lineStart = false;
        }
        out += text[i++];
    }
    return out;
}

// The declarations of a header at namespace scope that declare a function which is not inline:
// the services of a layer. Bodies of types and inline functions are skipped.
std::vector<std::string> ServiceDeclarations(const fs::path& header)
{
    const std::string code = Code(ReadFile(header));
    std::vector<std::string> statements;
    std::string current;
    int depth = 0;
    for (char c : code) {
        if (c == '{') {
            if (depth == 0) {
                statements.push_back(current + "{");
                current.clear();
            }
            ++depth;
        } else if (c == '}') {
            --depth;
        } else if (depth == 0) {
            if (c == ';') {
                statements.push_back(current);
                current.clear();
            } else {
                current += c;
            }
        }
    }
    static const std::regex kFunction(R"(\b[A-Za-z_]\w*\s*\((.|\n)*\)\s*(const\s*)?\{?\s*$)");
    static const std::regex kSkip(R"(^\s*(typedef|inline|static_assert|constexpr|static\s+inline|struct|union|enum|extern\s+const)\b)");
    static const std::regex kCallbackRole(R"(^\s*[A-Z][A-Z0-9_]*\s+[A-Za-z_]\w*\s*$)");
    std::vector<std::string> found;
    for (const std::string& s : statements) {
        if (std::regex_search(s, kSkip) || s.find('=') != std::string::npos) {
            continue;
        }
        if (std::regex_search(s, kFunction) || std::regex_match(s, kCallbackRole)) {
            std::string line = std::regex_replace(s, std::regex(R"(\s+)"), " ");
            found.push_back(line.substr(0, 100));
        }
    }
    return found;
}

// The driver headers a file includes directly (paths relative to driver/).
std::vector<std::string> DriverIncludes(const fs::path& file)
{
    static const std::regex kInclude(R"re(^\s*#\s*include\s*"([^"]+)")re");
    std::vector<std::string> out;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        std::smatch m;
        if (std::regex_search(line, m, kInclude) && fs::exists(kDriver / m[1].str())) {
            out.push_back(m[1].str());
        }
    }
    return out;
}

// Every driver header the header includes, directly or through others.
std::set<std::string> IncludeClosure(const std::string& header)
{
    std::set<std::string> seen;
    std::vector<std::string> todo{header};
    while (!todo.empty()) {
        std::string h = todo.back();
        todo.pop_back();
        for (const std::string& inc : DriverIncludes(kDriver / h)) {
            if (seen.insert(inc).second) {
                todo.push_back(inc);
            }
        }
    }
    return seen;
}

TEST(RecordHeaders, AdapterAndPortIncludeNoServiceHeader)
{
    for (const char* root : {"platform/ndiscommon/adapter.h", "platform/ndiscommon/port.h"}) {
        std::set<std::string> closure = IncludeClosure(root);
        EXPECT_FALSE(closure.empty()) << root;
        for (const std::string& h : closure) {
            EXPECT_NE(h, "platform/ndiscommon/adapter.h") << root << " includes the adapter's header back";
            std::vector<std::string> services = ServiceDeclarations(kDriver / h);
            EXPECT_TRUE(services.empty()) << root << " includes " << h << ", which declares services, e.g. "
                                          << (services.empty() ? "" : services.front());
        }
    }
}

TEST(RecordHeaders, EveryRecordHeaderIncludesOnlyRecordHeaders)
{
    // A record header (name ending in _types.h) declares types and constants only, and includes the
    // platform stand-in and other record headers.
    int headers = 0;
    for (const auto& entry : fs::recursive_directory_iterator(kDriver)) {
        const std::string name = entry.path().filename().string();
        if (name.size() < 8 || name.compare(name.size() - 8, 8, "_types.h") != 0) {
            continue;
        }
        ++headers;
        const std::string rel = fs::relative(entry.path(), kDriver).string();
        EXPECT_TRUE(ServiceDeclarations(entry.path()).empty()) << rel << " declares services";
        for (const std::string& h : IncludeClosure(rel)) {
            EXPECT_TRUE(ServiceDeclarations(kDriver / h).empty()) << rel << " includes " << h;
        }
    }
    EXPECT_GE(headers, 10);
}

TEST(RecordHeaders, TheCheckSeesAServiceHeader)
{
    // The rule is only as good as its detection: a header of services is recognised as one.
    EXPECT_FALSE(ServiceDeclarations(kDriver / "platform/ndiscommon/ndiscommon_adapter.h").empty());
    EXPECT_FALSE(ServiceDeclarations(kDriver / "hal/common/hal_chip.h").empty());
    EXPECT_FALSE(ServiceDeclarations(kDriver / "platform/wificx/txqueue.h").empty());
    EXPECT_TRUE(ServiceDeclarations(kDriver / "platform/ndiscommon/registry_block.h").empty());
}

// Per-chip facts live in the chip layer: outside driver/hal/chips and the chip-selection table
// (hal/common/hal_chip), no code names a PCI device id or chip id of the driver's chips as a number.
bool WordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// The chip ids a text names as whole numbers: 0x3501-0x3504, 0x3601-0x3603, 0x0C01-0x0C04, 0x3404,
// 0x3405, with either case of the x and the C, not inside a longer word or number. (A scan by hand:
// the same search with std::regex over the whole driver took seconds of the sanitised test build.)
std::vector<std::string> ChipIdsIn(const std::string& code)
{
    static const char* const kIds[] = {"3501", "3502", "3503", "3504", "3601", "3602", "3603", "3404", "3405"};
    std::vector<std::string> found;
    for (size_t i = code.find('0'); i != std::string::npos && i + 6 <= code.size(); i = code.find('0', i + 1)) {
        if ((code[i + 1] != 'x' && code[i + 1] != 'X') || (i > 0 && WordChar(code[i - 1])) ||
            (i + 6 < code.size() && WordChar(code[i + 6]))) {
            continue;
        }
        const std::string digits = code.substr(i + 2, 4);
        bool id = digits[0] == '0' && (digits[1] == 'c' || digits[1] == 'C') && digits[2] == '0' && digits[3] >= '1' &&
                  digits[3] <= '4';
        for (const char* known : kIds) {
            id = id || digits == known;
        }
        if (id) {
            found.push_back(code.substr(i, 6));
        }
    }
    return found;
}

std::vector<std::string> ChipIdsNamedOutsideTheChipLayer()
{
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(kDriver)) {
        const std::string rel = fs::relative(entry.path(), kDriver).string();
        const std::string ext = entry.path().extension().string();
        if ((ext != ".cpp" && ext != ".h") || rel.rfind("hal/chips/", 0) == 0 || rel.rfind("hal/common/hal_chip.", 0) == 0) {
            continue;
        }
        for (const std::string& id : ChipIdsIn(Code(ReadFile(entry.path())))) {
            found.push_back(rel + ": " + id);
        }
    }
    return found;
}

TEST(ChipFacts, TheCheckSeesAChipIdOnlyAsAWholeNumber)
{
    const struct {
        const char* code;
        std::vector<std::string> ids;
    } kCases[] = {
        {"if (id == 0x3602) {", {"0x3602"}},
        {"f(0X0c03,0x3405)", {"0X0c03", "0x3405"}},
        {"return 0x3501", {"0x3501"}},
        {"0x36021 0x13602 a0x3602 k_0x3404 0x3605 0x0C05", {}},
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(ChipIdsIn(c.code), c.ids) << c.code;
    }
}

TEST(ChipFacts, NoChipIdIsComparedOutsideTheChipLayer)
{
    const std::vector<std::string> found = ChipIdsNamedOutsideTheChipLayer();
    std::string list;
    for (const std::string& f : found) {
        list += "\n  " + f;
    }
    EXPECT_TRUE(found.empty()) << "chip ids outside the chip layer:" << list;
}


// ---- one name per value ----------------------------------------------------------------------------------
// Statuses live in the stand-in's status header: a driver file that writes its own copy of one is what this
// check finds, a file-local constant of status type or a status macro outside the stand-in. Copies of other
// shared values are found by their value (below) and by their name (a constant name defined in two files).
// "file: declaration" for each copy in one file's text.
std::vector<std::string> OwnCopiesIn(const std::string& file, const std::string& text)
{
    static const std::regex kConstant(R"(\bconstexpr\s+([A-Za-z_]\w*)\s+(k[A-Z]\w*)\s*(\[[^\]]*\])?\s*=)");
    static const std::regex kStatusMacro(
        R"(^\s*#\s*define\s+((NDIS_)?STATUS_\w+)\s+(\(\((NTSTATUS|NDIS_STATUS)\)|static_cast<NTSTATUS>))");
    std::vector<std::string> found;
    std::istringstream code(Code(text));
    std::string line;
    while (std::getline(code, line)) {
        std::smatch m;
        if (line.find("constexpr") != std::string::npos && std::regex_search(line, m, kConstant)) {
            const std::string type = m[1].str();
            const std::string name = m[2].str();
            if (type == "NTSTATUS" || type == "NDIS_STATUS") {
                found.push_back(file + ": " + type + " " + name);
            }
        }
    }
    std::istringstream lines(text);
    while (std::getline(lines, line)) {
        std::smatch m;
        if (line.find("STATUS_") != std::string::npos && std::regex_search(line, m, kStatusMacro)) {
            found.push_back(file + ": #define " + m[1].str());
        }
    }
    return found;
}

TEST(SharedValues, TheCheckSeesAnOwnCopy)
{
    const struct {
        const char* text;
        size_t copies;
    } kCases[] = {
        {"constexpr NTSTATUS kStatusX = static_cast<NTSTATUS>(0xC0000001L);\n", 1},
        {"namespace {\n    constexpr NDIS_STATUS kRefused = NDIS_STATUS_REQUEST_ABORTED;\n}\n", 1},
        {"#define STATUS_MINE ((NTSTATUS)0xC0000001L)\n", 1},
        {"#define NDIS_STATUS_MINE ((NTSTATUS)0xC0010015L)\n", 1},
        {"constexpr ULONG kHeaderLength = 24;\nreturn STATUS_NOT_SUPPORTED;\n", 0},
        // a name alone is no copy: small numbers are left to the name check, the rest to the value check
        {"constexpr ULONG kOpModeGo = 3;\nconstexpr UCHAR kIdVendor = 221;\n", 0},
        {"// constexpr UCHAR kIdVendor = 221;\nconst char* t = \"constexpr NTSTATUS kA = 1;\";\n", 0},
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(OwnCopiesIn("f.cpp", c.text).size(), c.copies) << c.text;
    }
}

TEST(SharedValues, NoDriverFileKeepsItsOwnCopyOfASharedValue)
{
    std::string list;
    for (const auto& entry : fs::recursive_directory_iterator(kDriver)) {
        const std::string ext = entry.path().extension().string();
        if (ext != ".cpp" && ext != ".h") {
            continue;
        }
        const std::string rel = fs::relative(entry.path(), kDriver).string();
        for (const std::string& f : OwnCopiesIn(rel, ReadFile(entry.path()))) {
            list += "\n  " + f;
        }
    }
    EXPECT_TRUE(list.empty()) << "copies of shared statuses:" << list;
}


// The constant names a set of driver source files defines in two or more of them, each with its files:
// a value two files share belongs in the header of the layer that owns it, and two meanings need two names.
std::map<std::string, std::set<std::string>> NamesDefinedInTwoFiles(const std::map<std::string, std::string>& files)
{
    static const std::regex kConstant(R"(\bconstexpr\s+[A-Za-z_][\w:<>, ]*?\s+(k[A-Z]\w*)\s*(\[[^\]]*\])?\s*=)");
    std::map<std::string, std::set<std::string>> where;
    for (const auto& [file, text] : files) {
        std::istringstream code(Code(text));
        std::string line;
        while (std::getline(code, line)) {
            std::smatch m;
            if (line.find("constexpr") != std::string::npos && std::regex_search(line, m, kConstant)) {
                where[m[1].str()].insert(file);
            }
        }
    }
    std::map<std::string, std::set<std::string>> shared;
    for (const auto& [name, in] : where) {
        if (in.size() > 1) {
            shared[name] = in;
        }
    }
    return shared;
}

TEST(SharedValues, TheCheckSeesANameDefinedInTwoFiles)
{
    const struct {
        std::map<std::string, std::string> files;
        std::vector<std::string> names;
    } kCases[] = {
        {{{"a.cpp", "constexpr ULONG kHeartbeat = 100;\n"}, {"b.cpp", "void F()\n{\n    constexpr ULONG kHeartbeat = 100;\n}\n"}},
         {"kHeartbeat"}},
        {{{"a.cpp", "constexpr LONG64 kUnits = 10000;\n"}, {"b.cpp", "static constexpr LONGLONG kUnits = 10000;\n"}},
         {"kUnits"}},
        {{{"a.cpp", "constexpr USHORT kKeys[] = {0x5553};\nconstexpr UCHAR kOnce = 1;\n"},
          {"b.cpp", "constexpr USHORT kKeys[] = {0x5553};\n"}},
         {"kKeys"}},
        {{{"a.cpp", "constexpr ULONG kA = 1;\nconstexpr ULONG kA2 = 1;\n"}, {"b.cpp", "x = kA; // constexpr ULONG kA = 1;\n"}},
         {}},
    };
    for (const auto& c : kCases) {
        std::vector<std::string> names;
        for (const auto& [name, in] : NamesDefinedInTwoFiles(c.files)) {
            names.push_back(name);
        }
        EXPECT_EQ(names, c.names) << c.files.begin()->second;
    }
}

TEST(SharedValues, NoConstantNameIsDefinedInTwoDriverFiles)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(kDriver)) {
        if (entry.path().extension() == ".cpp") {
            files[fs::relative(entry.path(), kDriver).string()] = ReadFile(entry.path());
        }
    }
    std::string list;
    for (const auto& [name, in] : NamesDefinedInTwoFiles(files)) {
        list += "\n  " + name + ":";
        for (const std::string& f : in) {
            list += " " + f;
        }
    }
    EXPECT_TRUE(list.empty()) << "constant names defined in two or more files:" << list;
}

// The same for macros: an object-like `#define` name in two driver files (headers or sources). A
// function-like macro local to a source file may share its name with another file's.
std::map<std::string, std::set<std::string>> MacrosDefinedInTwoFiles(const std::map<std::string, std::string>& files)
{
    static const std::regex kDefine(R"(^[ \t]*#[ \t]*define[ \t]+([A-Za-z_]\w*)(\(?))");
    std::map<std::string, std::set<std::string>> where;
    for (const auto& [file, text] : files) {
        std::istringstream lines(text);
        std::string line;
        while (std::getline(lines, line)) {
            std::smatch m;
            if (line.find("define") != std::string::npos && std::regex_search(line, m, kDefine) && m[2].length() == 0) {
                where[m[1].str()].insert(file);
            }
        }
    }
    std::map<std::string, std::set<std::string>> shared;
    for (const auto& [name, in] : where) {
        if (in.size() > 1) {
            shared[name] = in;
        }
    }
    return shared;
}

TEST(SharedValues, TheCheckSeesAMacroDefinedInTwoFiles)
{
    const std::map<std::string, std::string> files = {
        {"a.h", "#define CMD_RESTORE 0x10000300u\n#define ONCE 1\n#define ROW(r) {r}\n"},
        {"b.h", "  #  define CMD_RESTORE 0x10000300u  // the same id\n"},
        {"c.cpp", "#define ROW(r) {r, 0}\n#if X\n#define ORDER 1\n#else\n#define ORDER 0\n#endif\n"},
    };
    const auto found = MacrosDefinedInTwoFiles(files);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found.begin()->first, "CMD_RESTORE");
}

TEST(SharedValues, NoMacroNameIsDefinedInTwoDriverFiles)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(kDriver)) {
        const std::string ext = entry.path().extension().string();
        if (ext == ".cpp" || ext == ".h") {
            files[fs::relative(entry.path(), kDriver).string()] = ReadFile(entry.path());
        }
    }
    std::string list;
    for (const auto& [name, in] : MacrosDefinedInTwoFiles(files)) {
        list += "\n  " + name + ":";
        for (const std::string& f : in) {
            list += " " + f;
        }
    }
    EXPECT_TRUE(list.empty()) << "macro names defined in two or more files:" << list;
}

// A value a shared header names, written again under another name: the check compares values, not names.
// The values it compares are those no two meanings share by chance: numbers of five or more hex digits
// that are neither a power of two nor a run of ones (bits and masks), and, from the 802.11 headers
// (`Common/dot11_*.h`), every byte sequence (addresses, OUIs, rate sets, headers) and every number above
// 0xFF that is not a power of two (algorithm and Ethernet-type values). Small 802.11 numbers (element ids,
// subtypes, codes) repeat by chance in unrelated constants and stay with the name check above.
struct ValueDefinition {
    std::string file;
    std::string name;
    std::string key;  // "n:<value>" or "a:<v>,<v>,..."
    bool define;      // a `#define` rather than a constant
};

bool LiteralValue(std::string text, unsigned long long* value)
{
    static const std::regex kCast(R"(^static_cast<\w+>\((.*)\)$)");
    std::smatch m;
    // White space out (a scan: a regular expression built and run per value was a third of the check).
    std::erase_if(text, [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; });
    for (;;) {
        if (std::regex_match(text, m, kCast)) {
            text = m[1].str();
        } else if (text.size() > 2 && text.front() == '(' && text.back() == ')') {
            text = text.substr(1, text.size() - 2);
        } else {
            break;
        }
    }
    static const std::regex kNumber(R"(^(0[xX][0-9A-Fa-f]+|[0-9]+)[uUlL]*$)");
    if (!std::regex_match(text, m, kNumber)) {
        return false;
    }
    *value = std::stoull(m[1].str(), nullptr, 0);
    return true;
}

std::vector<ValueDefinition> ValueDefinitionsIn(const std::string& file, const std::string& text)
{
    static const std::regex kConstant(
        R"(^const(?:expr)?\s+[A-Za-z_][\w:<>, ]*?\s+([A-Za-z_]\w*)\s*(\[[^\]]*\])?\s*=\s*([^;]+);$)");
    std::vector<ValueDefinition> found;
    const std::string code = Code(text);
    // Each declaration from its keyword (`constexpr` or `const`) to its semicolon (an initialiser may span
    // lines).
    for (size_t at = code.find("const"); at != std::string::npos; at = code.find("const", at + 1)) {
        const size_t end = code.find(';', at);
        if (end == std::string::npos) {
            break;
        }
        if (at > 0 && (std::isalnum(static_cast<unsigned char>(code[at - 1])) || code[at - 1] == '_')) {
            continue;
        }
        // A declaration names its constant before any '=', '(', '*' or '&' (a parameter or a pointer is none).
        const size_t head = code.find_first_of("=(*&{", at);
        if (head >= end || code[head] != '=') {
            continue;
        }
        const std::string declaration = code.substr(at, end - at + 1);
        std::smatch it;
        if (!std::regex_match(declaration, it, kConstant)) {
            continue;
        }
        const std::string name = it[1].str();
        std::string value = it[3].str();
        if (it[2].matched) {
            // A byte sequence: every element a literal.
            const size_t open = value.find('{');
            const size_t close = value.rfind('}');
            if (open == std::string::npos || close == std::string::npos || close < open) {
                continue;
            }
            std::string key = "a:";
            bool literal = true;
            std::stringstream elements(value.substr(open + 1, close - open - 1));
            std::string element;
            size_t count = 0;
            while (std::getline(elements, element, ',')) {
                unsigned long long v = 0;
                if (element.find_first_not_of(" \t\n") == std::string::npos) {
                    continue;  // a trailing comma
                }
                literal = literal && LiteralValue(element, &v);
                key += std::to_string(v) + ",";
                ++count;
            }
            if (literal && count > 1) {
                found.push_back({file, name, key, false});
            }
            continue;
        }
        unsigned long long v = 0;
        if (!LiteralValue(value, &v) || (v & (v - 1)) == 0 || (v & (v + 1)) == 0) {
            continue;  // not a number, a power of two, or a run of ones
        }
        if (v > 0xFF) {
            found.push_back({file, name, "n:" + std::to_string(v), false});
        }
    }
    // A `#define` of a number (in parentheses or a cast, with a comment after it) is a definition too.
    static const std::regex kDefine(R"(^[ \t]*#[ \t]*define[ \t]+([A-Za-z_]\w*)[ \t]+([^\n]*?)[ \t]*(//[^\n]*)?$)");
    // Block comments, each from its "/*" to the first "*/" after it, become a space (a scan, as `Code`
    // does: a regular expression over each whole file cost more than the rest of the check).
    std::string uncommented;
    uncommented.reserve(text.size());
    for (size_t at = 0;;) {
        const size_t open = text.find("/*", at);
        const size_t close = open == std::string::npos ? open : text.find("*/", open + 2);
        if (close == std::string::npos) {
            uncommented.append(text, at, std::string::npos);
            break;
        }
        uncommented.append(text, at, open - at).push_back(' ');
        at = close + 2;
    }
    std::stringstream lines(uncommented);
    std::string line;
    while (std::getline(lines, line)) {
        std::smatch it;
        unsigned long long v = 0;
        if (line.find("define") != std::string::npos && std::regex_match(line, it, kDefine) &&
            LiteralValue(it[2].str(), &v) && (v & (v - 1)) != 0 && (v & (v + 1)) != 0 && v > 0xFF) {
            found.push_back({file, it[1].str(), "n:" + std::to_string(v), true});
        }
    }
    return found;
}

// "file: name repeats shared-file: shared-name" for each constant whose value a header of another file
// already names. Only the 802.11 headers' byte sequences and numbers above 0xFF count as shared values
// there; any header's five-digit values do.
std::vector<std::string> RepeatedSharedValues(const std::map<std::string, std::string>& files)
{
    std::map<std::string, std::vector<ValueDefinition>> shared;  // key -> header definitions
    std::vector<ValueDefinition> all;
    for (const auto& [file, text] : files) {
        const bool wire = fs::path(file).filename().string().rfind("dot11_", 0) == 0;
        for (const ValueDefinition& d : ValueDefinitionsIn(file, text)) {
            // A header's `#define` is a shared value; two headers' macros of one value are left to their
            // readers (a command id and an algorithm value may meet by chance).
            if (!(d.define && fs::path(file).extension() == ".h")) {
                all.push_back(d);
            }
            const bool fiveDigits = d.key.rfind("n:", 0) == 0 && std::stoull(d.key.substr(2)) > 0xFFFF;
            if (fs::path(file).extension() == ".h" && (wire || fiveDigits)) {
                shared[d.key].push_back(d);
            }
        }
    }
    std::vector<std::string> found;
    for (const ValueDefinition& d : all) {
        auto it = shared.find(d.key);
        if (it == shared.end()) {
            continue;
        }
        for (const ValueDefinition& s : it->second) {
            if (s.file != d.file && s.name != d.name) {
                found.push_back(d.file + ": " + d.name + " repeats " + s.file + ": " + s.name);
                break;
            }
        }
    }
    return found;
}

TEST(SharedValues, TheCheckSeesASharedValueUnderAnotherName)
{
    const struct {
        std::map<std::string, std::string> files;
        size_t repeats;
    } kCases[] = {
        // a five-digit value of a header, again in a source file
        {{{"time.h", "inline constexpr LONGLONG kUnitsPerSecond = 10000000;\n"},
          {"a.cpp", "constexpr ULONG64 kSecond = 10000000ull;  // 100 ns units\n"}},
         1},
        // taken from the header by name: no copy
        {{{"time.h", "inline constexpr LONGLONG kUnitsPerSecond = 10000000;\n"},
          {"a.cpp", "constexpr ULONG64 kGap = kUnitsPerSecond;\n"}},
         0},
        // an 802.11 byte sequence and algorithm value
        {{{"Common/dot11_ids.h", "constexpr UCHAR DOT11_OUI_MICROSOFT[3] = {0x00, 0x50, 0xF2};\n"
                                 "constexpr ULONG DOT11_AUTH_ALGO_IHV_SHARED_WEP = 0x80000004u;\n"},
          {"b.cpp", "namespace {\nconstexpr UCHAR kWpaOui[3] = {0x00, 0x50, 0xF2};\n"
                    "constexpr ULONG kVendorShared = static_cast<ULONG>(0x80000004u);\n}\n"}},
         2},
        // an address and an Ethernet type of the frame header
        {{{"Common/dot11_frame.h", "constexpr UCHAR DOT11_BROADCAST_ADDRESS[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};\n"
                                   "constexpr USHORT ETHERTYPE_ARP = 0x0806;\n"},
          {"c.cpp", "constexpr UCHAR kBroadcast[MAC_ADDR_LEN] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};\n"
                    "constexpr USHORT kEtherArp = 0x0806;\n"}},
         2},
        // the same as a constant that is `const` rather than `constexpr`, at namespace or function scope
        {{{"Common/dot11_ids.h", "constexpr UCHAR DOT11_OUI_WFA[3] = {0x50, 0x6F, 0x9A};\n"},
          {"b.cpp", "const UCHAR kWfa[3] = {0x50, 0x6F, 0x9A};\nvoid F()\n{\n    static const UCHAR kOui[3] = {0x50, 0x6F, 0x9A};\n}\n"}},
         2},
        // bits, masks and small numbers of the 802.11 headers repeat by chance
        {{{"Common/dot11_frame.h", "constexpr USHORT DOT11_FC_PROTECTED = 0x4000;\nconstexpr UCHAR DOT11_IE_CHALLENGE = 16;\n"
                                   "constexpr ULONG DOT11_CIPHER_ALGO_IHV_END = 0xFFFFFFFFu;\n"},
          {"c.cpp", "constexpr USHORT kLdpc = 0x4000;\nconstexpr UCHAR kVersion = 0x10;\nconstexpr ULONG kNone = 0xFFFFFFFFu;\n"}},
         0},
        // a header's macro, again as a constant and as a macro of a source file; two headers' macros meet
        {{{"adapter.h", "#define ADAPTER_FLAGS_DROP 0x40000140u     // halting\n"},
          {"cmd.h", "#define CMD_ID (0x40000140)\n"},
          {"m.cpp", "constexpr ULONG kRefused = 0x40000140u;\n#define REFUSED static_cast<ULONG>(0x40000140)\n"}},
         2},
        // a five-digit value only source files share, and a value of a non-802.11 header below five digits
        {{{"a.cpp", "constexpr ULONG kReg = 0x820C4000;\n"}, {"b.cpp", "constexpr ULONG kWindow = 0x820C4000;\n"},
          {"regs.h", "constexpr ULONG kBase = 0x1234;\n"}, {"d.cpp", "constexpr ULONG kOther = 0x1234;\n"}},
         0},
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(RepeatedSharedValues(c.files).size(), c.repeats) << c.files.rbegin()->second;
    }
}

TEST(SharedValues, NoDriverFileRepeatsASharedValueUnderAnotherName)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(kDriver)) {
        const std::string ext = entry.path().extension().string();
        if (ext == ".cpp" || ext == ".h") {
            files[fs::relative(entry.path(), kDriver).string()] = ReadFile(entry.path());
        }
    }
    std::string list;
    for (const std::string& f : RepeatedSharedValues(files)) {
        list += "\n  " + f;
    }
    EXPECT_TRUE(list.empty()) << "shared values written again under another name:" << list;
}


// ---- 802.11 wire values written as bare literals -------------------------------------------------------
// The EAPOL Ethernet type, the frame-control protected bit and the organisation identifiers have one home,
// `Common/dot11_*.h`; elsewhere the driver writes them through those names, so that a frame built or parsed
// in one place cannot drift from the others. Seen here: the Ethernet type as a word (0x888E) or as its two
// bytes one after the other in a statement; three hex bytes in a row, in one statement, that spell an OUI
// the identifiers header names; 0x40 in a bitwise operation on the second frame-control byte of a frame,
// header or buffer (`frame[1]`, `fc1`) and 0x4000 in one on the frame-control word.
struct HexLiteral {
    size_t at;
    size_t end;
    unsigned long long value;
};

std::vector<std::array<unsigned long long, 3>> OuisOf(const std::string& identifiersHeader)
{
    static const std::regex kOui(R"(\bDOT11_OUI_\w*\s*\[\s*\d*\s*\]\s*=\s*\{([^}]*)\})");
    std::vector<std::array<unsigned long long, 3>> ouis;
    const std::string code = Code(identifiersHeader);
    for (std::sregex_iterator it(code.begin(), code.end(), kOui), end; it != end; ++it) {
        std::stringstream elements((*it)[1].str());
        std::string element;
        std::array<unsigned long long, 3> oui{};
        size_t count = 0;
        while (count < 3 && std::getline(elements, element, ',') && LiteralValue(element, &oui[count])) {
            ++count;
        }
        if (count == 3) {
            ouis.push_back(oui);
        }
    }
    return ouis;
}

std::vector<std::string> BareWireLiteralsIn(const std::string& file, const std::string& text,
                                            const std::vector<std::array<unsigned long long, 3>>& ouis)
{
    static const std::regex kFcByte(
        R"((\b\w*([Ff]rame|[Hh]eader|[Hh]dr|[Bb]uffer|[Pp]acket|[Mm]pdu)\w*\s*\[\s*1\s*\])|\b[Ff]c1\b)");
    static const std::regex kFcWord(R"(\b\w*[Ff]rame[Cc]ontrol\w*\b|\b[Ff]c\b)");
    const std::string name = fs::path(file).filename().string();
    if (fs::path(file).parent_path().filename() == "Common" && name.rfind("dot11_", 0) == 0) {
        return {};
    }
    const std::string code = Code(text);
    std::vector<HexLiteral> hex;
    const auto word = [&code](size_t i) {
        return i < code.size() && (std::isalnum(static_cast<unsigned char>(code[i])) || code[i] == '_');
    };
    for (size_t at = code.find('0'); at != std::string::npos; at = code.find('0', at + 1)) {
        if ((at > 0 && word(at - 1)) || at + 2 >= code.size() || (code[at + 1] != 'x' && code[at + 1] != 'X') ||
            !std::isxdigit(static_cast<unsigned char>(code[at + 2]))) {
            continue;
        }
        size_t end = at + 2;
        while (end < code.size() && std::isxdigit(static_cast<unsigned char>(code[end]))) {
            ++end;
        }
        const size_t digits = end;
        while (end < code.size() && std::string("uUlL").find(code[end]) != std::string::npos) {
            ++end;
        }
        if (word(end) || digits - at - 2 > 16) {
            continue;
        }
        hex.push_back({at, end, std::stoull(code.substr(at + 2, digits - at - 2), nullptr, 16)});
        at = end - 1;
    }
    const auto sameStatement = [&code](size_t from, size_t to) {
        return code.find(';', from) >= to;
    };
    // The statement around a position: from the last ';', '{' or '}' before it to the next one.
    const auto statementAround = [&code](size_t at) {
        const size_t open = code.find_last_of(";{}", at);
        const size_t close = code.find_first_of(";{}", at);
        const size_t from = open == std::string::npos ? 0 : open + 1;
        return code.substr(from, (close == std::string::npos ? code.size() : close) - from);
    };
    // A literal with a bitwise operator on either side.
    const auto bitwise = [&code](const HexLiteral& h) {
        size_t before = h.at;
        while (before > 0 && (code[before - 1] == ' ' || code[before - 1] == '(')) {
            --before;
        }
        size_t after = h.end;
        while (after < code.size() && (code[after] == ' ' || code[after] == ')')) {
            ++after;
        }
        const bool left = before > 0 && std::string("&|^~").find(code[before - 1]) != std::string::npos;
        const bool leftAssign = before > 1 && code[before - 1] == '=' &&
                                std::string("&|^").find(code[before - 2]) != std::string::npos;
        const bool right = after < code.size() && std::string("&|^").find(code[after]) != std::string::npos;
        return left || leftAssign || right;
    };
    const auto snippet = [&code](size_t from, size_t to) {
        std::string s = code.substr(from, to - from);
        return std::regex_replace(s, std::regex(R"(\s+)"), " ");
    };
    std::vector<std::string> found;
    for (size_t i = 0; i < hex.size(); ++i) {
        const HexLiteral& h = hex[i];
        if (h.value == 0x888E) {
            found.push_back(file + ": EAPOL Ethernet type " + snippet(h.at, h.end));
        }
        if (h.value == 0x88 && i + 1 < hex.size() && hex[i + 1].value == 0x8E && sameStatement(h.at, hex[i + 1].at)) {
            found.push_back(file + ": EAPOL Ethernet type " + snippet(h.at, hex[i + 1].end));
        }
        if (i + 2 < hex.size() && sameStatement(h.at, hex[i + 2].at)) {
            for (const auto& oui : ouis) {
                if (h.value == oui[0] && hex[i + 1].value == oui[1] && hex[i + 2].value == oui[2]) {
                    found.push_back(file + ": OUI " + snippet(h.at, hex[i + 2].end));
                }
            }
        }
        if ((h.value == 0x40 || h.value == 0x4000) && bitwise(h)) {
            const std::string statement = statementAround(h.at);
            if (std::regex_search(statement, kFcByte) || (h.value == 0x4000 && std::regex_search(statement, kFcWord))) {
                found.push_back(file + ": frame-control protected bit in" +
                                std::regex_replace(statement, std::regex(R"(\s+)"), " "));
            }
        }
    }
    return found;
}

TEST(WireLiterals, TheCheckSeesABareWireLiteral)
{
    const std::vector<std::array<unsigned long long, 3>> ouis = {{0x00, 0x50, 0xF2}, {0x50, 0x6F, 0x9A}};
    const struct {
        const char* file;
        const char* text;
        size_t found;
    } kCases[] = {
        {"a.cpp", "if (type == 0x888Eu) {\n}\n", 1},
        {"a.cpp", "eapol = frame[30] == 0x88 &&\n    frame[31] == 0x8E;\n", 1},
        {"a.cpp", "const UCHAR wmm[6] = {0x00, 0x50, 0xF2, 0x02, 0x00, 0x01};\n", 1},
        {"a.cpp", "ok = p[2] == 0x50 && p[3] == 0x6F && p[4] == 0x9A;\n", 1},
        {"a.cpp", "if ((frame[1] & 0x40) != 0) {\n}\nheader[1] |= 0x40;\n", 2},
        {"a.cpp", "fc1 = static_cast<UCHAR>(fc1 & ~0x40);\n", 1},
        {"a.cpp", "hdr.FrameControl = static_cast<USHORT>(hdr.FrameControl | 0x4000);\n", 1},
        // the named values, other meanings of the same numbers, and the header that is their home
        {"a.cpp", "if (type == ETHERTYPE_EAPOL && (frame[1] & DOT11_FC1_PROTECTED) != 0) {\n}\n", 0},
        {"a.cpp", "x = 0x88;\ny = 0x8E;\nz = {0x00, 0x50};\nw = 0xF2;\n", 0},
        {"a.cpp", "sgi = (htCap[1] & 0x40) != 0;\nflags |= 0x4000;\nif (frame[0] == 0x40) {\n}\n", 0},
        {"a.cpp", "// {0x00, 0x50, 0xF2} and 0x888E\nconst char* t = \"0x888E\";\n", 0},
        {"Common/dot11_ids.h", "constexpr UCHAR DOT11_OUI_MICROSOFT[3] = {0x00, 0x50, 0xF2};\n", 0},
        {"Common/p2p/dot11_p2p.h", "constexpr UCHAR kOui[3] = {0x50, 0x6F, 0x9A};\n", 1},
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(BareWireLiteralsIn(c.file, c.text, ouis).size(), c.found) << c.file << ": " << c.text;
    }
    // The OUIs come from the identifiers header, each array's first three bytes.
    const auto read = OuisOf("constexpr UCHAR DOT11_OUI_RSN[3] = {0x00, 0x0F, 0xAC};\n"
                             "constexpr UCHAR DOT11_OUI_TYPE_WPA[4] = {0x00, 0x50, 0xF2, 0x01};\n"
                             "constexpr UCHAR DOT11_IE_VENDOR = 221;\n");
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0], (std::array<unsigned long long, 3>{0x00, 0x0F, 0xAC}));
    EXPECT_EQ(read[1], (std::array<unsigned long long, 3>{0x00, 0x50, 0xF2}));
}

TEST(WireLiterals, NoDriverFileWritesAWireValueAsABareLiteral)
{
    const auto ouis = OuisOf(ReadFile(kDriver / "Common" / "dot11_ids.h"));
    ASSERT_GE(ouis.size(), 5u);
    std::string list;
    for (const auto& entry : fs::recursive_directory_iterator(kDriver)) {
        const std::string ext = entry.path().extension().string();
        if (ext != ".cpp" && ext != ".h") {
            continue;
        }
        const std::string rel = fs::relative(entry.path(), kDriver).generic_string();
        for (const std::string& f : BareWireLiteralsIn(rel, ReadFile(entry.path()), ouis)) {
            list += "\n  " + f;
        }
    }
    EXPECT_TRUE(list.empty()) << "802.11 wire values written as bare literals:" << list;
}

}  // namespace
