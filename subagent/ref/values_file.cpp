// Values file: parse, format, save.
#include "subagent/ref/values_file.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

namespace refagent {

using zubsub::Oid;
using zubsub::Value;

namespace {

struct TypeWord {
    const char *word;
    uint32_t value_type;
};
// The first word of each code is its canonical name.
constexpr TypeWord TYPE_WORDS[] = {
    {"INTEGER", VT_INTEGER},     {"Integer32", VT_INTEGER},
    {"OCTETS", VT_OCTETS},       {"OctetString", VT_OCTETS},
    {"OCTET", VT_OCTETS},        {"OID", VT_OBJECT_ID},
    {"ObjectID", VT_OBJECT_ID},  {"INTEGER_DATA", VT_INTEGER_DATA},
    {"STRING", VT_STRING},       {"DisplayString", VT_STRING},
    {"COUNTER", VT_COUNTER},     {"Counter32", VT_COUNTER},
    {"IPADDRESS", VT_IPADDRESS}, {"IpAddress", VT_IPADDRESS},
    {"GAUGE", VT_GAUGE},         {"Gauge32", VT_GAUGE},
    {"Unsigned32", VT_GAUGE},    {"TIMETICKS", VT_TIMETICKS},
    {"TimeTicks", VT_TIMETICKS},
};

// An OID value is answered in the host agent's own form, 64-bit components,
// since the module hands `data` to snmpd unchanged; a write brings it as
// 32-bit components. So a value holds at most 32 components.
using WideOid = std::vector<uint64_t>;
constexpr size_t OID_VALUE_MAX = LINK_DATA_MAX / sizeof(uint64_t);
constexpr size_t DISPLAY_STRING_MAX = 255;           // RFC 2579 DisplayString SIZE (0..255)
constexpr const char *BLANKS = " \t\r";

std::string_view Trim(std::string_view s) {
    size_t b = s.find_first_not_of(BLANKS);
    if (b == std::string_view::npos) return {};
    return s.substr(b, s.find_last_not_of(BLANKS) - b + 1);
}

// Splits off the first blank-separated word of `s`.
std::string_view NextWord(std::string_view *s) {
    *s = Trim(*s);
    size_t end = s->find_first_of(BLANKS);
    std::string_view word = s->substr(0, end);
    s->remove_prefix(end == std::string_view::npos ? s->size() : end);
    *s = Trim(*s);
    return word;
}

bool EqualsIgnoringCase(std::string_view a, const char *b) {
    return a.size() == strlen(b) && strncasecmp(a.data(), b, a.size()) == 0;
}

// "rw"/"read-write" or "ro"/"read-only", case ignored.
bool ParseAccessWord(std::string_view word, bool *writable) {
    if (EqualsIgnoringCase(word, "rw") || EqualsIgnoringCase(word, "read-write")) {
        *writable = true;
        return true;
    }
    if (EqualsIgnoringCase(word, "ro") || EqualsIgnoringCase(word, "read-only")) {
        *writable = false;
        return true;
    }
    return false;
}

bool HasHexPrefix(std::string_view s) { return s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X'); }

// A 32-bit number: decimal (signed or not, by `is_signed`) or 0x hex bits.
bool ParseNumber(std::string_view text, bool is_signed, int32_t *out) {
    const char *end = text.data() + text.size();
    std::from_chars_result r;
    if (HasHexPrefix(text)) {
        uint32_t bits = 0;
        r = std::from_chars(text.data() + 2, end, bits, 16);
        *out = static_cast<int32_t>(bits);
    } else if (is_signed) {
        r = std::from_chars(text.data(), end, *out);
    } else {
        uint32_t u = 0;
        r = std::from_chars(text.data(), end, u);
        *out = static_cast<int32_t>(u);
    }
    return r.ec == std::errc() && r.ptr == end && !text.empty();
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The string forms: "quoted" (a backslash takes the next character as it
// is), 0x hex bytes, or the text as it stands.
bool ParseStringText(std::string_view text, std::string *bytes, std::string *why) {
    bytes->clear();
    if (!text.empty() && text.front() == '"') {
        for (size_t i = 1; i < text.size(); i++) {
            char c = text[i];
            if (c == '"') {
                if (i + 1 != text.size()) return *why = "text after the closing quote", false;
                return true;
            }
            if (c == '\\' && ++i == text.size()) break;
            bytes->push_back(text[i]);
        }
        return *why = "no closing quote", false;
    }
    if (HasHexPrefix(text)) {
        if (text.size() % 2) return *why = "odd number of hex digits", false;
        for (size_t i = 2; i < text.size(); i += 2) {
            int hi = HexDigit(text[i]), lo = HexDigit(text[i + 1]);
            if (hi < 0 || lo < 0) return *why = "not a hex digit in " + std::string(text), false;
            bytes->push_back(static_cast<char>(hi * 16 + lo));
        }
        return true;
    }
    *bytes = std::string(text);
    return true;
}

void PutData(Value *out, const void *bytes, size_t n) {
    memcpy(out->data, bytes, n);
    out->data_len = static_cast<uint32_t>(n);
}

// Where the value text of a line ends, and what follows it.
bool SplitValueAndAccess(uint32_t value_type, std::string_view rest, std::string_view *value,
                         std::string_view *access, std::string *why) {
    *access = {};
    if (rest.empty()) return *why = "missing value", false;
    if (rest.front() == '"') {
        size_t i = 1;
        while (i < rest.size() && rest[i] != '"') i += rest[i] == '\\' ? 2 : 1;
        if (i >= rest.size()) return *why = "no closing quote", false;
        *value = rest.substr(0, i + 1);
        std::string_view after = Trim(rest.substr(i + 1));
        *access = NextWord(&after);
        if (!after.empty()) return *why = "unexpected text: " + std::string(after), false;
        return true;
    }
    if (IsStringType(value_type) && !HasHexPrefix(rest)) {
        // An unquoted string runs to the end of the line; a last word that
        // is an access word is the access column.
        size_t last = rest.find_last_of(BLANKS);
        bool writable;
        if (last != std::string_view::npos && ParseAccessWord(rest.substr(last + 1), &writable)) {
            *access = rest.substr(last + 1);
            *value = Trim(rest.substr(0, last));
        } else {
            *value = rest;
        }
        return true;
    }
    *value = NextWord(&rest);
    *access = NextWord(&rest);
    if (!rest.empty()) return *why = "unexpected text: " + std::string(rest), false;
    return true;
}

bool ParseObjectOid(std::string_view text, int32_t submib, Oid *out, std::string *why) {
    Oid parsed;
    if (!zubsub::ParseOid(text, &parsed)) return *why = "bad OID " + std::string(text), false;
    bool full = parsed.size() > ENTERPRISE_OID.size() &&
                std::equal(ENTERPRISE_OID.begin(), ENTERPRISE_OID.end(), parsed.begin());
    *out = full ? Oid() : ENTERPRISE_OID;
    out->insert(out->end(), parsed.begin(), parsed.end());
    // The module refuses longer answers.
    if (out->size() > LINK_ANSWER_OID_MAX)
        return *why = "OID of " + std::to_string(out->size()) + " components, at most " +
                      std::to_string(LINK_ANSWER_OID_MAX),
               false;
    uint32_t object_submib = (*out)[ENTERPRISE_OID.size()];
    if (submib >= 0 && object_submib != static_cast<uint32_t>(submib))
        return *why = zubsub::OidText(*out) + " is not under subMIB " + std::to_string(submib), false;
    return true;
}

bool ParseLine(std::string_view line, int32_t submib, Object *obj, std::string *why) {
    std::string_view rest = line;
    std::string_view oid_text = NextWord(&rest);
    std::string_view type_text = NextWord(&rest);
    if (type_text.empty()) return *why = "expected <OID> <TYPE> <VALUE> [ACCESS]", false;
    if (!ParseObjectOid(oid_text, submib, &obj->oid, why)) return false;
    if (!ParseTypeWord(type_text, &obj->value_type))
        return *why = "unknown type " + std::string(type_text), false;
    std::string_view value_text, access_text;
    if (!SplitValueAndAccess(obj->value_type, rest, &value_text, &access_text, why)) return false;
    if (!access_text.empty() && !ParseAccessWord(access_text, &obj->writable))
        return *why = "unknown access " + std::string(access_text) + " (rw or ro)", false;
    if (!ParseValueText(obj->value_type, value_text, &obj->value, why)) return false;
    obj->oid_text = std::string(oid_text);
    obj->type_text = std::string(type_text);
    obj->access_text = std::string(access_text);
    return true;
}

}  // namespace

bool ParseTypeWord(std::string_view word, uint32_t *value_type) {
    for (const TypeWord &t : TYPE_WORDS) {
        if (EqualsIgnoringCase(word, t.word)) {
            *value_type = t.value_type;
            return true;
        }
    }
    return false;
}

const char *TypeName(uint32_t value_type) {
    for (const TypeWord &t : TYPE_WORDS)
        if (t.value_type == value_type) return t.word;
    return "?";
}

bool IsStringType(uint32_t value_type) { return value_type == VT_OCTETS || value_type == VT_STRING; }

bool ParseValueText(uint32_t value_type, std::string_view text, Value *out, std::string *why) {
    *out = Value();
    out->value_type = value_type;
    switch (value_type) {
        case VT_INTEGER:
        case VT_INTEGER_DATA:
        case VT_COUNTER:
        case VT_GAUGE:
        case VT_TIMETICKS: {
            int32_t n = 0;
            bool is_signed = value_type == VT_INTEGER || value_type == VT_INTEGER_DATA;
            if (!ParseNumber(text, is_signed, &n))
                return *why = "not a " + std::string(is_signed ? "signed" : "unsigned") +
                              " 32-bit number: " + std::string(text),
                       false;
            // INTEGER_DATA travels in `data`: 4 bytes in the host's byte order,
            // the width the module itself uses for an INTEGER written.
            if (value_type == VT_INTEGER_DATA)
                PutData(out, &n, sizeof n);
            else
                out->int_value = n;
            return true;
        }
        case VT_OBJECT_ID: {
            Oid oid;
            if (!zubsub::ParseOid(text, &oid)) return *why = "bad OID value " + std::string(text), false;
            if (oid.size() > OID_VALUE_MAX)
                return *why = "OID value of " + std::to_string(oid.size()) + " components, at most " +
                              std::to_string(OID_VALUE_MAX),
                       false;
            WideOid wide(oid.begin(), oid.end());
            PutData(out, wide.data(), wide.size() * sizeof wide[0]);
            return true;
        }
        case VT_IPADDRESS: {
            in_addr a;
            std::string s(text);
            if (inet_pton(AF_INET, s.c_str(), &a) != 1)
                return *why = "not a dotted IPv4 address: " + s, false;
            PutData(out, &a, sizeof a);  // network order: the octets as written
            return true;
        }
        case VT_OCTETS:
        case VT_STRING: {
            std::string bytes;
            if (!ParseStringText(text, &bytes, why)) return false;
            size_t max = value_type == VT_STRING ? DISPLAY_STRING_MAX : LINK_DATA_MAX;
            if (bytes.size() > max)
                return *why = "string of " + std::to_string(bytes.size()) + " bytes, at most " +
                              std::to_string(max),
                       false;
            PutData(out, bytes.data(), bytes.size());
            return true;
        }
    }
    return *why = "unknown value type " + std::to_string(value_type), false;
}

std::string FormatValueText(const Value &value) {
    switch (value.value_type) {
        case VT_INTEGER:
            return std::to_string(value.int_value);
        case VT_COUNTER:
        case VT_GAUGE:
        case VT_TIMETICKS:
            return std::to_string(static_cast<uint32_t>(value.int_value));
        case VT_INTEGER_DATA: {
            int32_t n = 0;
            memcpy(&n, value.data, value.data_len < sizeof n ? value.data_len : sizeof n);
            return std::to_string(n);
        }
        case VT_OBJECT_ID: {
            WideOid wide(value.data_len / sizeof(uint64_t));
            if (!wide.empty()) memcpy(wide.data(), value.data, wide.size() * sizeof wide[0]);
            return zubsub::OidText(Oid(wide.begin(), wide.end()));
        }
        case VT_IPADDRESS: {
            char text[INET_ADDRSTRLEN] = "";
            inet_ntop(AF_INET, value.data, text, sizeof text);
            return text;
        }
    }
    bool printable = true;
    for (uint32_t i = 0; i < value.data_len; i++)
        printable = printable && value.data[i] >= 0x20 && value.data[i] < 0x7f;
    std::string text;
    if (printable) {
        text = "\"";
        for (uint32_t i = 0; i < value.data_len; i++) {
            if (value.data[i] == '"' || value.data[i] == '\\') text += '\\';
            text += static_cast<char>(value.data[i]);
        }
        return text + "\"";
    }
    static const char HEX[] = "0123456789abcdef";
    text = "0x";
    for (uint32_t i = 0; i < value.data_len; i++) {
        text += HEX[value.data[i] >> 4];
        text += HEX[value.data[i] & 15];
    }
    return text;
}

void ParseValuesText(std::string_view text, const std::string &name, int32_t submib, ValuesFile *out,
                     std::vector<std::string> *problems) {
    out->lines.clear();
    out->objects.clear();
    while (!text.empty()) {
        size_t nl = text.find('\n');
        out->lines.emplace_back(text.substr(0, nl));
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    }
    for (size_t i = 0; i < out->lines.size(); i++) {
        std::string_view line = Trim(out->lines[i]);
        if (line.empty() || line.front() == '#') continue;
        Object obj;
        std::string why;
        std::string where = name + ":" + std::to_string(i + 1) + ": ";
        if (!ParseLine(line, submib, &obj, &why)) {
            problems->push_back(where + why);
            continue;
        }
        if (out->objects.count(obj.oid)) {
            problems->push_back(where + "duplicate OID " + zubsub::OidText(obj.oid));
            continue;
        }
        obj.line = i;
        out->objects.emplace(obj.oid, obj);
    }
}

bool LoadValuesFile(const std::string &path, int32_t submib, ValuesFile *out,
                    std::vector<std::string> *problems) {
    FILE *f = fopen(path.c_str(), "r");
    if (!f) {
        problems->push_back(path + ": " + strerror(errno));
        return false;
    }
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    bool failed = ferror(f);
    fclose(f);
    if (failed) {
        problems->push_back(path + ": read error");
        return false;
    }
    out->path = path;
    ParseValuesText(text, path, submib, out, problems);
    return true;
}

std::string RenderValuesText(const ValuesFile &file) {
    std::vector<const Object *> at(file.lines.size(), nullptr);
    for (const auto &entry : file.objects)
        if (entry.second.line < at.size()) at[entry.second.line] = &entry.second;
    std::string text;
    for (size_t i = 0; i < file.lines.size(); i++) {
        const Object *obj = at[i];
        if (!obj) {
            text += file.lines[i];
        } else {
            text += obj->oid_text + " " + obj->type_text + " " + FormatValueText(obj->value);
            if (!obj->access_text.empty()) text += " " + obj->access_text;
        }
        text += '\n';
    }
    return text;
}

bool SaveValuesFile(const ValuesFile &file, std::string *why) {
    auto fail = [why](const std::string &what) {
        *why = what + ": " + strerror(errno) + " (errno=" + std::to_string(errno) + ")";
        return false;
    };
    std::string text = RenderValuesText(file);
    const std::string pattern = file.path + ".XXXXXX";
    std::string temp = pattern;
    int fd = mkstemp(temp.data());
    if (fd < 0) return fail("mkstemp " + pattern);
    struct stat st;
    if (stat(file.path.c_str(), &st) == 0) fchmod(fd, st.st_mode & 07777);
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    bool ok = done == text.size() && fsync(fd) == 0;
    int saved = errno;
    if (close(fd) != 0 && ok) ok = false, saved = errno;
    if (!ok || rename(temp.c_str(), file.path.c_str()) != 0) {
        if (ok) saved = errno;
        unlink(temp.c_str());
        errno = saved;
        return fail("writing " + temp);
    }
    // The rename itself must reach the disk, or a crash could bring the old name back.
    size_t slash = file.path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : file.path.substr(0, slash);
    int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
    return true;
}

bool ValueFromWrite(uint32_t value_type, const zubsub::WriteValue &write, Value *out, std::string *why) {
    *out = Value();
    out->value_type = value_type;
    bool data_zero = true;
    for (uint32_t i = 0; i < write.data_len; i++) data_zero = data_zero && write.data[i] == 0;
    auto refuse = [&](const std::string &what) {
        *why = what + " for " + TypeName(value_type) + " (data_len " + std::to_string(write.data_len) + ")";
        return false;
    };
    // The request names no type, only an encoding: integers come in
    // int_value with data_len 4 and an empty data area, everything else in
    // data with int_value 0. A value of the other family is a wrong type.
    switch (value_type) {
        case VT_INTEGER:
        case VT_INTEGER_DATA:
        case VT_COUNTER:
        case VT_GAUGE:
        case VT_TIMETICKS:
            if (write.data_len != 4 || !data_zero) return refuse("not an integer value");
            if (value_type == VT_INTEGER_DATA)
                PutData(out, &write.int_value, sizeof write.int_value);
            else
                out->int_value = write.int_value;
            return true;
        case VT_OBJECT_ID: {
            if (write.int_value != 0 || write.data_len == 0 || write.data_len % 4)
                return refuse("not an OID value");
            if (write.data_len / 4 > OID_VALUE_MAX) return refuse("OID value too long");
            Oid narrow(write.data_len / 4);
            memcpy(narrow.data(), write.data, write.data_len);
            WideOid wide(narrow.begin(), narrow.end());
            PutData(out, wide.data(), wide.size() * sizeof wide[0]);
            return true;
        }
        case VT_IPADDRESS:
            if (write.int_value != 0 || write.data_len != 4) return refuse("not an IpAddress value");
            break;
        case VT_STRING:
            if (write.data_len > DISPLAY_STRING_MAX) return refuse("string too long");
            [[fallthrough]];
        case VT_OCTETS:
            if (write.int_value != 0) return refuse("not a string value");
            break;
        default:
            return refuse("unknown type");
    }
    PutData(out, write.data, write.data_len);
    return true;
}

}  // namespace refagent
