// How the DOS file services see host directories: 8.3 names, the aliases of
// longer host names, and the look-up of a name in one directory. Used by
// pc/dos_files.cpp only.
#pragma once

#include <array>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "hostfs/hostfs.h"
#include "pc/dos.h"

namespace pc::dosnames {

// A name as DOS keeps it in a directory: eight and three characters, upper
// case, padded with blanks; '?' matches any character.
using FcbName = std::array<char, 11>;

char upper(char c);
std::string lowerCase(std::string s);

// A component of a path as an 8.3 name; "NAME", "NAME.EXT" and "NAME." are
// valid, a name with no base, two points or a bad character is not. With
// `wildcards`, '*' and '?' may stand in it. A name that a program gives
// DOS is cut to eight and three characters, as DOS cuts it (`cutToFit`:
// "TOOLONGNAME.MURX" is TOOLONGN.MUR); a host name longer than that is no
// 8.3 name.
bool parseName(std::string_view text, FcbName& fcb, bool wildcards, bool cutToFit = false);
// "NAME.EXT", or "NAME" when the extension is blank: at most 12 characters.
std::string dosForm(const FcbName& fcb);
bool matches(const FcbName& pattern, const FcbName& name);

std::string join(const std::string& dir, std::string_view name);

// One DOS name of a host directory and the host entry behind it.
struct DosEntry {
    FcbName fcb;
    std::string_view hostName;  // held by the Entries it is in
    hostfs::EntryType type;
};
// The DOS names of a directory, sorted by name, and the host names they
// view: the directory's listing, read in one block, and the names of the
// files our own creates added since. A copy shares both.
struct Entries {
    std::vector<DosEntry> list;
    std::shared_ptr<const std::string> listed;
    std::shared_ptr<std::deque<std::string>> created;
    size_t size() const { return list.size(); }
    const DosEntry& operator[](size_t i) const { return list[i]; }
    std::vector<DosEntry>::const_iterator begin() const { return list.begin(); }
    std::vector<DosEntry>::const_iterator end() const { return list.end(); }
};

// The DOS names of `hostDir`, sorted by name: read afresh with `fresh`
// (a listing), else the kept index while the directory has not changed.
std::shared_ptr<Entries> entriesOf(const std::string& hostDir, bool fresh);

// The host name that DOS sees for `fcb` in `hostDir`, and what it is
// (Missing for a link that leads nowhere).
bool lookUp(const std::string& hostDir, const FcbName& fcb, std::string& hostName, hostfs::Status& status);

// The DOS name of host entry `hostName` in `hostDir`: its own 8.3 name
// when DOS sees it by that, else its alias; false for a hidden or a
// shadowed name.
bool dosNameOf(const std::string& hostDir, const std::string& hostName, std::string& dosName);

// Our own changes to a directory keep its index, when the index was up to
// date before them (`before` is the directory's stamp from then).
void noteCreated(const std::string& hostDir, const hostfs::DirectoryStamp& before, const FcbName& fcb,
                 const std::string& hostName);
void noteSameNames(const std::string& hostDir, const hostfs::DirectoryStamp& before);

// A name looked at on the host, counted.
hostfs::Status statusOf(const std::string& path);
DosCounts& counts();

// Forgets every kept index. The aliases given stay: for as long as the
// program runs, an alias names the host file it was first given to.
void forgetIndexes();
// Forgets the aliases given too (for tests).
void forgetAliases();

}  // namespace pc::dosnames
