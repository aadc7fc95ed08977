// SMIv2 descriptors (RFC 2578 3.1): what makes a name valid, how an invalid
// one is made valid, and a book of the names a module has taken.
#pragma once

#include <map>
#include <set>
#include <string>

#include "tools/zubx-mib/mib_model.h"

// RFC 2578 3.1: at most 64 characters (32 recommended, not enforced).
constexpr size_t SMI_NAME_MAX = 64;
// Made-up names start with this: zubx22 for a subMIB node, zubx23x1 for
// the conf-format object 23.1.
constexpr char MADE_UP_PREFIX[] = "zubx";

// Why `name` is no valid descriptor for an object, or "" when it is one: a
// lower-case letter first, then letters and digits only. Hyphens are left
// out too: SMIv2 allows them only in modules converted from SMIv1.
std::string DescriptorProblem(const std::string &name);
// A valid descriptor made from `name`: its letters and digits, each run
// after a separator starting with a capital (demo_name, demo-name and
// DEMO-NAME give demoName), a digit first behind MADE_UP_PREFIX, cut to 64.
// "" when `name` holds no letter or digit.
std::string FixedDescriptor(const std::string &name);
// The made-up name of an OID below the arc: zubx22, zubx22x5x1.
std::string MadeUpName(const ArcOid &oid);

// The descriptors of one module. SMI compares them ignoring case (smilint
// warns of names that differ only in case), and so does the book.
class NameBook {
public:
    NameBook();
    bool Taken(const std::string &name) const;
    // Who holds a name like `name` ("" when none).
    std::string Holder(const std::string &name) const;
    // `name` if free, else the first free of name2, name3, ... (cut to fit
    // 64); taken for `holder` either way.
    std::string Claim(const std::string &name, const std::string &holder);

private:
    std::map<std::string, std::string> holders_;  // lower-case name -> holder
};
