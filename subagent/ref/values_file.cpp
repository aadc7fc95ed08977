// Values file: its lines read into the table, and the table saved back.
#include "subagent/ref/values_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "subagent/ref/value_text.h"

namespace refagent {

using zubsub::Oid;
using zubsub::Value;

namespace {

// Loads a values file into a table and writes the table back with its other lines intact.
// LoadValuesFile reads the bytes and ParseValuesText splits them into lines, which ParseLine turns
// into objects column by column. ValuesFile holds both the raw lines and the objects, and
// Object::line ties each object to its line. RenderValuesText uses that link to replace only
// object lines. SaveValuesFile writes the result to the path that LoadValuesFile stored, so the
// path must be set before saving.
constexpr const char *BLANKS = " \t\r";

std::string_view Trim(std::string_view s) {
    size_t b = s.find_first_not_of(BLANKS);
    // Without this return, `b` would be npos for an empty or all-blank text and substr would
    // throw.
    if (b == std::string_view::npos) return {};
    return s.substr(b, s.find_last_not_of(BLANKS) - b + 1);
}

// Splits off the first blank-separated word of `s`.
std::string_view NextWord(std::string_view *s) {
    *s = Trim(*s);
    size_t end = s->find_first_of(BLANKS);
    std::string_view word = s->substr(0, end);
    // Unlike substr, remove_prefix doesn't clamp its argument, so npos has to be turned into the
    // real length when the word is the last one.
    s->remove_prefix(end == std::string_view::npos ? s->size() : end);
    *s = Trim(*s);
    return word;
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

// Where the value text of a line ends, and what follows it.
bool SplitValueAndAccess(uint32_t value_type, std::string_view rest, std::string_view *value,
                         std::string_view *access, std::string *why) {
    *access = {};
    // An empty string value therefore has to be written as "" (or 0x), since nothing at all counts
    // as missing.
    if (rest.empty()) return *why = "missing value", false;
    if (rest.front() == '"') {
        // Finds the closing quote by the same escape rule as ParseStringText. The quotes stay in
        // the value, because that function needs them to recognise the form.
        size_t i = 1;
        while (i < rest.size() && rest[i] != '"') i += rest[i] == '\\' ? 2 : 1;
        // A trailing backslash moves the index by two, possibly one past the end, hence >= rather
        // than ==.
        if (i >= rest.size()) return *why = "no closing quote", false;
        *value = rest.substr(0, i + 1);
        std::string_view after = Trim(rest.substr(i + 1));
        *access = NextWord(&after);
        if (!after.empty()) return *why = "unexpected text: " + std::string(after), false;
        return true;
    }
    // The type decides how far the value runs. For a STRING, "hello big world rw" gives the value
    // "hello big world" and access "rw". Hex strings contain no blanks, so they are split by words
    // like numbers.
    if (IsStringType(value_type) && !HasHexPrefix(rest)) {
        // An unquoted string runs to the end of the line; a last word that
        // is an access word is the access column.
        size_t last = rest.find_last_of(BLANKS);
        // Needed only for the call; the flag is set for real when ParseLine parses the access
        // column again.
        bool writable;
        // A lone word is kept as the value, even if it is "rw", because there is no blank before
        // it.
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
    // An OID may be written in full or relative to the enterprise arc, so 2.1.0 becomes the arc
    // followed by 2.1.0. The size must be strictly greater, so a full OID has at least one
    // component after the arc.
    bool full = parsed.size() > ENTERPRISE_OID.size() &&
                std::equal(ENTERPRISE_OID.begin(), ENTERPRISE_OID.end(), parsed.begin());
    *out = full ? Oid() : ENTERPRISE_OID;
    out->insert(out->end(), parsed.begin(), parsed.end());
    // The module refuses longer answers.
    if (out->size() > LINK_ANSWER_OID_MAX)
        return *why = "OID of " + std::to_string(out->size()) + " components, at most " +
                      std::to_string(LINK_ANSWER_OID_MAX),
               false;
    // The component right after the enterprise arc is the subMIB number. A negative `submib` turns
    // the check off.
    uint32_t object_submib = (*out)[ENTERPRISE_OID.size()];
    if (submib >= 0 && object_submib != static_cast<uint32_t>(submib))
        return *why = zubsub::OidText(*out) + " is not under subMIB " + std::to_string(submib), false;
    return true;
}

// The type has to be known before the rest is split, because the end of an unquoted value depends
// on it. On failure `obj` may be partly filled, and ParseValuesText drops it.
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
    // With no access column, `writable` keeps its default of true.
    if (!access_text.empty() && !ParseAccessWord(access_text, &obj->writable))
        return *why = "unknown access " + std::string(access_text) + " (rw or ro)", false;
    if (!ParseValueText(obj->value_type, value_text, &obj->value, why)) return false;
    // The words are kept as typed, so a rewritten line retains a relative OID, an alias such as
    // Counter32, or "read-only" in full.
    obj->oid_text = std::string(oid_text);
    obj->type_text = std::string(type_text);
    obj->access_text = std::string(access_text);
    return true;
}

}  // namespace

// Replaces the lines and objects in `out` but leaves its path alone. Problems are appended, so one
// list can gather those of several files.
void ParseValuesText(std::string_view text, const std::string &name, int32_t submib, ValuesFile *out,
                     std::vector<std::string> *problems) {
    out->lines.clear();
    out->objects.clear();
    while (!text.empty()) {
        size_t nl = text.find('\n');
        out->lines.emplace_back(text.substr(0, nl));
        // A last line without a newline still counts, and a final newline adds no empty line:
        // "a\nb" and "a\nb\n" both give two lines.
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    }
    for (size_t i = 0; i < out->lines.size(); i++) {
        std::string_view line = Trim(out->lines[i]);
        // A # starts a comment only as the first non-blank character; later in a line it is
        // ordinary text.
        if (line.empty() || line.front() == '#') continue;
        Object obj;
        std::string why;
        std::string where = name + ":" + std::to_string(i + 1) + ": ";
        if (!ParseLine(line, submib, &obj, &why)) {
            problems->push_back(where + why);
            continue;
        }
        // The first line for an OID wins. Later ones stay in `lines` without an object, so a
        // rewrite copies them unchanged.
        if (out->objects.count(obj.oid)) {
            problems->push_back(where + "duplicate OID " + zubsub::OidText(obj.oid));
            continue;
        }
        // Zero-based, unlike the number in the messages, because RenderValuesText uses it as an
        // index.
        obj.line = i;
        out->objects.emplace(obj.oid, obj);
    }
}

// True means the file was read, not that each line was good; a caller that cares must also look at
// `problems`.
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
    // fread returns 0 both at the end of the file and on an error, so the stream is asked which it
    // was before it is closed.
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
    // Maps each line index to its object, since the table is ordered by OID and not by position in
    // the file. Lines left null are comments, blanks and rejected lines.
    std::vector<const Object *> at(file.lines.size(), nullptr);
    for (const auto &entry : file.objects)
        if (entry.second.line < at.size()) at[entry.second.line] = &entry.second;
    std::string text;
    for (size_t i = 0; i < file.lines.size(); i++) {
        const Object *obj = at[i];
        if (!obj) {
            text += file.lines[i];
        } else {
            // The value is formatted afresh, so spacing shrinks to single blanks and an unquoted
            // string comes back quoted.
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
    // mkstemp replaces the six X characters in place, so `temp` holds the real name afterwards
    // while `pattern` stays fit for the error message.
    const std::string pattern = file.path + ".XXXXXX";
    std::string temp = pattern;
    int fd = mkstemp(temp.data());
    if (fd < 0) return fail("mkstemp " + pattern);
    struct stat st;
    // mkstemp creates the file with owner-only access, so the old file's mode is copied over. If
    // there is no old file, the restrictive mode stays.
    if (stat(file.path.c_str(), &st) == 0) fchmod(fd, st.st_mode & 07777);
    size_t done = 0;
    while (done < text.size()) {
        // write may take only part of the data, so the loop goes on from `done`; an interrupted
        // call is simply repeated.
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    // The data must be on disk before the rename, otherwise a crash could leave the final name
    // pointing at incomplete content.
    bool ok = done == text.size() && fsync(fd) == 0;
    // The close and unlink calls below may change errno, so the first failure's code is kept for
    // the message.
    int saved = errno;
    if (close(fd) != 0 && ok) ok = false, saved = errno;
    // The rename is tried only when all earlier steps succeeded; on failure the temporary file is
    // removed and the old file stays.
    if (!ok || rename(temp.c_str(), file.path.c_str()) != 0) {
        if (ok) saved = errno;
        unlink(temp.c_str());
        errno = saved;
        return fail("writing " + temp);
    }
    // The rename itself must reach the disk, or a crash could bring the old name back.
    size_t slash = file.path.rfind('/');
    // "conf/values" gives "conf", "/values" gives "/", and a bare name gives the current
    // directory.
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : file.path.substr(0, slash);
    int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The new content is already in place here, so failing to open the directory doesn't turn the
    // save into a failure.
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
    return true;
}

}  // namespace refagent
