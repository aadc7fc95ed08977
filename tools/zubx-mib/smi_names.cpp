// SMIv2 descriptors and their book.
#include "tools/zubx-mib/smi_names.h"

#include <cctype>

namespace {

// Plain ASCII ranges instead of isalpha and the like, so the locale has no say in what a
// descriptor may hold, and bytes above 127 fail all the tests.
bool Lower(char c) { return c >= 'a' && c <= 'z'; }
bool Upper(char c) { return c >= 'A' && c <= 'Z'; }
bool Digit(char c) { return c >= '0' && c <= '9'; }
bool Alnum(char c) { return Lower(c) || Upper(c) || Digit(c); }

// The key under which NameBook stores and looks up names. The cast matters: tolower is undefined
// for a negative char.
std::string Folded(const std::string &name) {
    std::string folded = name;
    for (char &c : folded) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return folded;
}

// Lower-case names that a module may not take: the imported ones and the
// values of STATUS and MAX-ACCESS clauses, which parsers read as keywords.
const char *const RESERVED[] = {"enterprises", "iso",       "ccitt",    "current",  "deprecated",
                                "obsolete",    "mandatory", "optional", "internet", "private"};

}  // namespace

// Returns the first problem found, worded to follow a name in a message. The reserved words are
// compared with their case, so inTernet passes here, while NameBook, which folds it, finds it
// taken.
std::string DescriptorProblem(const std::string &name) {
    if (name.empty()) return "it is empty";
    if (!Lower(name[0])) {
        if (Upper(name[0])) return "it starts with a capital";
        if (Digit(name[0])) return "it starts with a digit";
        return "it does not start with a letter";
    }
    for (char c : name)
        if (!Alnum(c)) {
            if (c == '-') return "it holds a hyphen, which SMIv2 keeps for modules converted from SMIv1";
            if (c == '_') return "it holds an underscore";
            std::string shown =
                isprint(static_cast<unsigned char>(c)) ? std::string(1, c) : "a control character";
            if (c == '\r') shown = "a carriage return";
            if (c == '\t') shown = "a tab";
            // A single character is put in quotes; the descriptions in words are not.
            return "it holds " + (shown.size() == 1 ? "'" + shown + "'" : shown);
        }
    if (name.size() > SMI_NAME_MAX) return "it is longer than 64 characters";
    for (const char *word : RESERVED)
        if (name == word) return "it is reserved";
    return "";
}

// Goes from one run of letters and digits to the next. IF-MIB gives ifMib, as both runs are all
// capitals and get folded, while ifMIB is one mixed run and stays as it is.
std::string FixedDescriptor(const std::string &name) {
    std::string fixed;
    size_t at = 0;
    while (at < name.size()) {
        if (!Alnum(name[at])) {
            at++;
            continue;
        }
        size_t end = at;
        while (end < name.size() && Alnum(name[end])) end++;
        std::string word = name.substr(at, end - at);
        at = end;
        bool allCapitals = true;
        for (char c : word)
            if (Lower(c)) allCapitals = false;
        // DEMO is a word in capitals; ifMIB keeps its capitals after the first.
        if (allCapitals) word = Folded(word);
        if (fixed.empty())
            word[0] = static_cast<char>(tolower(static_cast<unsigned char>(word[0])));
        else
            word[0] = static_cast<char>(toupper(static_cast<unsigned char>(word[0])));
        fixed += word;
    }
    if (fixed.empty()) return "";
    // Only a digit can stand here, since a leading letter was lowered above: 3com gives zubx3com.
    // The cut comes after the prefix so that the prefix counts towards the 64.
    if (!Lower(fixed[0])) fixed = MADE_UP_PREFIX + fixed;
    if (fixed.size() > SMI_NAME_MAX) fixed.resize(SMI_NAME_MAX);
    // After the steps above a reserved word is the only problem left; private gives private0.
    // Those words are short, so the extra character cannot exceed the limit.
    if (!DescriptorProblem(fixed).empty()) fixed += "0";  // a reserved word
    return fixed;
}

// The x between the numbers keeps OIDs apart: 22.51 gives zubx22x51 and 225.1 gives zubx225x1.
// Long OIDs that are alike up to the cut still share a name, which Claim then tells apart.
std::string MadeUpName(const ArcOid &oid) {
    std::string name = MADE_UP_PREFIX;
    for (size_t k = 0; k < oid.size(); k++) name += (k ? "x" : "") + std::to_string(oid[k]);
    return name.size() > SMI_NAME_MAX ? name.substr(0, SMI_NAME_MAX) : name;
}

// Stored without folding, so words added to RESERVED must be in lower case or they are never
// found.
NameBook::NameBook() {
    for (const char *word : RESERVED) holders_[word] = "SMI";
}

bool NameBook::Taken(const std::string &name) const { return holders_.count(Folded(name)) != 0; }

std::string NameBook::Holder(const std::string &name) const {
    auto found = holders_.find(Folded(name));
    return found == holders_.end() ? "" : found->second;
}

// The caller must use the returned name, which may differ from the one asked for. After demoName,
// a claim for DemoName returns DemoName2.
std::string NameBook::Claim(const std::string &name, const std::string &holder) {
    std::string claimed = name;
    for (int n = 2; Taken(claimed); n++) {
        std::string suffix = std::to_string(n);
        // Cuts the original name each time, so suffixes do not pile up. A name of 64 characters
        // loses one for 2 and two for 10.
        claimed = name.substr(0, std::min(name.size(), SMI_NAME_MAX - suffix.size())) + suffix;
    }
    holders_[Folded(claimed)] = holder;
    return claimed;
}
