// Notification declarations: the companion file beside a definition file
// that names the notifications its subagents send, read by zubx-mib (which
// writes a NOTIFICATION-TYPE for each) and zubx-lint (which checks them).
//
// Read this first: the module never opens a companion. Its path is the
// definition file's with ".notifications" for the last extension
// (zubobjects.mibdef: zubobjects.notifications), and no catalogue lists it,
// so a definition file reads in the module exactly as it did before, and a
// declaration registers nothing.
#pragma once

#include <string>
#include <vector>

#include "tools/zubx-mib/mib_model.h"

constexpr char NOTIFICATION_SUFFIX[] = ".notifications";

// One line "NAME OID OBJECTS [DESCRIPTION...]" of a notifications file.
struct NotificationDecl {
    std::string name;
    std::string oidText;              // as written
    ArcOid oid;                       // below the enterprise arc
    std::vector<std::string> objects;  // names or OIDs; none for "-"
    std::string description;          // the rest of the line, "" when none
    std::string path;
    int line;
};

// A definition the declarations may name, as the module read it.
struct DeclObject {
    ArcOid oid;         // as defined (22.8, or 22.8.0)
    std::string field;  // the mibdef name field; "" in the conf format
    bool conf;
    std::string where;  // FILE:LINE
};

// A finding about a declaration line, or (line 0) about the whole file.
struct DeclProblem {
    std::string path;
    int line;
    bool error;  // else a warning
    std::string text;
};

// The companion of a definition file: its last extension replaced by
// ".notifications", or that appended when the file name has none.
std::string CompanionPath(const std::string &definitionPath);
// A path named on a command line that is a notifications file itself.
bool IsNotificationPath(const std::string &path);

// Reads the declarations of one file: blank lines and lines starting with
// '#' are passed over, every other line is a declaration or a problem.
// Returns false, with `problem` set, when the file cannot be read.
bool ReadNotificationFile(const std::string &path, std::vector<NotificationDecl> *decls,
                          std::vector<DeclProblem> *problems, std::string *problem);

// Judges the declarations against the definitions and against each other;
// returns, per declaration, whether it may be written (no error found).
std::vector<bool> CheckNotifications(const std::vector<NotificationDecl> &decls,
                                     const std::vector<DeclObject> &objects, std::vector<DeclProblem> *problems);

// The object an OBJECTS entry names: by its mibdef name field, by the name
// zubx-mib gives it (the made-up zubx23x1 of a conf object, a fixed
// descriptor), or by its OID, with or without the instance's .0 and the
// arc. -1 when none.
int FindDeclObject(const std::string &entry, const std::vector<DeclObject> &objects);
// The descriptor zubx-mib wants for an object before duplicates are
// numbered: its valid name field, that field made valid, else made up.
std::string WantedObjectName(const DeclObject &object);
// The object's OID as SMI places it: without the instance's .0.
ArcOid ObjectOid(const ArcOid &defined);
