/*
 * Reads the headers of an uncompressed tar archive and decides whether it can be unpacked without
 * writing outside its folder. readMembers walks the 512-byte header blocks in order, checks each
 * checksum and size, and applies GNU long-name and long-link entries and pax `path`/`linkpath`
 * records to the next real member. It skips contents by seeking and stops at the first all-zero
 * block. checkMembers then strips the shared top folder and refuses unsafe paths and links.
 * checkPackageArchive runs the two in that order.
 */
#include "updates/PackageArchive.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

namespace halvern::updates {

namespace {

// Tar headers and member contents both come in units of this size, so every read and seek stays on
// a block boundary.
constexpr std::size_t kBlock = 512;
// Far beyond a desktop package; a longer list is not one.
constexpr std::size_t kMaxMembers = 200000;
// Extended headers and long names hold a path or two.
constexpr std::uint64_t kMaxExtendedBytes = 64 * 1024;

using Header = std::array<unsigned char, kBlock>;

// Returns the text up to the first NUL. When the field has no NUL, find gives npos and all
// `length` bytes are kept, as with a name that fills all 100 bytes.
std::string field(const Header& header, std::size_t offset, std::size_t length)
{
    std::string text(reinterpret_cast<const char*>(header.data() + offset), length);
    return text.substr(0, text.find('\0'));
}

// Leading spaces are skipped, and a NUL or space after the digits ends the number. An all-NUL
// field gives 0. The 2^60 guard stops before value * 8 could pass 64 bits. Example:
// "00000001750\0" gives 1*512 + 7*64 + 5*8 = 1000.
std::optional<std::uint64_t> octal(const Header& header, std::size_t offset, std::size_t length)
{
    // A number in base 256 (files above 8 GiB) is not a package's.
    if (header[offset] & 0x80)
        return std::nullopt;
    std::uint64_t value = 0;
    bool digits = false;
    for (std::size_t i = offset; i < offset + length; ++i) {
        unsigned char c = header[i];
        if (c == ' ' && !digits)
            continue;
        if (c == '\0' || c == ' ')
            break;
        if (c < '0' || c > '7' || value > (std::uint64_t(1) << 60))
            return std::nullopt;
        value = value * 8 + (c - '0');
        digits = true;
    }
    return value;
}

// The format counts the checksum field itself (bytes 148 to 155) as eight spaces. Either the
// unsigned or the signed byte sum is accepted, so a header with bytes above 127 passes whichever
// way it was summed.
bool checksumMatches(const Header& header)
{
    auto stored = octal(header, 148, 8);
    if (!stored)
        return false;
    std::uint64_t unsignedSum = 0;
    std::int64_t signedSum = 0;
    for (std::size_t i = 0; i < kBlock; ++i) {
        unsigned char c = (i >= 148 && i < 156) ? ' ' : header[i];
        unsignedSum += c;
        signedSum += static_cast<signed char>(c);
    }
    return *stored == unsignedSum || static_cast<std::int64_t>(*stored) == signedSum;
}

// The `path` and `linkpath` records of a pax extended header.
Result<std::map<std::string, std::string>> paxRecords(std::string_view data)
{
    // Each record reads "<length> <key>=<value>\n", where the length counts the whole record,
    // digits and newline included. For "17 path=pkg/a.so\n", space is 2 and the record is
    // substr(3, 13), which is "path=pkg/a.so". Every key is kept, and a later record overwrites an
    // earlier one with the same key.
    std::map<std::string, std::string> records;
    while (!data.empty()) {
        auto space = data.find(' ');
        std::size_t length = 0;
        // A length of more than nine digits is refused before it is summed, so the total cannot
        // overflow.
        if (space == std::string_view::npos || space == 0 || space > 9)
            return Error::invalidArgument("a broken extended header");
        for (char c : data.substr(0, space)) {
            if (c < '0' || c > '9')
                return Error::invalidArgument("a broken extended header");
            length = length * 10 + static_cast<std::size_t>(c - '0');
        }
        // The length must leave room for the key and newline, fit in what remains, and end exactly
        // on a newline. Otherwise the next record would start in the wrong place.
        if (length <= space + 1 || length > data.size() || data[length - 1] != '\n')
            return Error::invalidArgument("a broken extended header");
        auto record = data.substr(space + 1, length - space - 2);
        auto equals = record.find('=');
        if (equals == std::string_view::npos)
            return Error::invalidArgument("a broken extended header");
        records[std::string(record.substr(0, equals))] = std::string(record.substr(equals + 1));
        data.remove_prefix(length);
    }
    return records;
}

// Splits at every slash and keeps empty parts, so "a//b/" gives "a", "", "b" and "". An empty path
// gives one empty part, so the list is never empty.
std::vector<std::string_view> parts(std::string_view path)
{
    std::vector<std::string_view> list;
    std::size_t start = 0;
    for (;;) {
        auto slash = path.find('/', start);
        list.push_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
        if (slash == std::string_view::npos)
            return list;
        start = slash + 1;
    }
}

// A relative path of plain names: no `..`, no `.`, no empty part.
bool plainPath(const std::vector<std::string_view>& list)
{
    for (auto part : list) {
        if (part.empty() || part == "." || part == "..")
            return false;
    }
    return !list.empty();
}

// Called with from = 1, this drops the top folder and gives the path as it lands after stripping:
// "pkg/bin/app" becomes "bin/app".
std::string joined(const std::vector<std::string_view>& list, std::size_t from)
{
    std::string out;
    for (std::size_t i = from; i < list.size(); ++i) {
        if (!out.empty())
            out += '/';
        out += list[i];
    }
    return out;
}

Result<std::vector<ArchiveMember>> readMembers(const std::filesystem::path& tarFile)
{
    std::ifstream in(tarFile, std::ios::binary);
    if (!in)
        return Error::failed("The package cannot be read");
    std::vector<ArchiveMember> members;
    // A long name, long link or pax record applies only to the next real member and is reset once
    // that member is built.
    std::optional<std::string> nextPath;
    std::optional<std::string> nextLink;
    Header header {};
    for (;;) {
        // A short read here means the archive ended before its end marker. Reaching the first zero
        // block is enough, and the second one is never read.
        if (!in.read(reinterpret_cast<char*>(header.data()), kBlock))
            return Error::invalidArgument("the archive ends without its end marker");
        if (std::all_of(header.begin(), header.end(), [](unsigned char c) { return c == 0; }))
            return members;
        if (!checksumMatches(header))
            return Error::invalidArgument("the archive has a damaged header");
        auto size = octal(header, 124, 12);
        if (!size)
            return Error::invalidArgument("the archive has a member of unreadable size");
        char type = static_cast<char>(header[156]);
        // Rounds the content up to whole blocks: a size of 1000 gives 1024 and a size of 0 gives
        // 0.
        std::uint64_t padded = (*size + kBlock - 1) / kBlock * kBlock;

        // The types are pax per-file ('x'), pax global ('g'), GNU long name ('L') and GNU long
        // link ('K'). Their size is capped before any memory is allocated for them.
        if (type == 'x' || type == 'g' || type == 'L' || type == 'K') {
            if (*size > kMaxExtendedBytes)
                return Error::invalidArgument("the archive has an oversized extended header");
            // All padded blocks are read to keep the stream aligned on the next header, then the
            // text is trimmed to the stated size.
            std::string data(padded, '\0');
            if (!in.read(data.data(), static_cast<std::streamsize>(padded)))
                return Error::invalidArgument("the archive ends inside a header");
            data.resize(*size);
            if (type == 'L' || type == 'K') {
                auto text = data.substr(0, data.find('\0'));
                (type == 'L' ? nextPath : nextLink) = text;
                continue;
            }
            auto records = paxRecords(data);
            if (!records)
                return records.error();
            // A global header would change every member after it.
            if (type == 'g' && (records->contains("path") || records->contains("linkpath")))
                return Error::invalidArgument("the archive names paths in a global header");
            if (auto found = records->find("path"); found != records->end())
                nextPath = found->second;
            if (auto found = records->find("linkpath"); found != records->end())
                nextLink = found->second;
            continue;
        }

        ArchiveMember member;
        std::string name = field(header, 0, 100);
        // Only five bytes are compared, so both the POSIX "ustar\0" magic and the GNU "ustar "
        // magic match.
        if (field(header, 257, 5) == "ustar") {
            auto prefix = field(header, 345, 155);
            if (!prefix.empty())
                name = prefix + "/" + name;
        }
        member.path = nextPath.value_or(name);
        member.link = nextLink.value_or(field(header, 157, 100));
        nextPath.reset();
        nextLink.reset();
        switch (type) {
        // '\0' is the old regular-file type and '7' is a contiguous file; both unpack as plain
        // files.
        case '0':
        case '\0':
        case '7':
            member.kind = ArchiveMember::Kind::File;
            break;
        case '5':
            member.kind = ArchiveMember::Kind::Directory;
            break;
        case '2':
            member.kind = ArchiveMember::Kind::Symlink;
            break;
        case '1':
            member.kind = ArchiveMember::Kind::Hardlink;
            break;
        default:
            return Error::invalidArgument(fmt::format("the archive holds a member of a kind a package has no use for ({})",
                std::isprint(static_cast<unsigned char>(type)) ? std::string(1, type) : std::string("?")));
        }
        members.push_back(std::move(member));
        // The count is checked after each push, so a longer list is refused as soon as it passes
        // the limit.
        if (members.size() > kMaxMembers)
            return Error::invalidArgument("the archive holds too many members");
        in.seekg(static_cast<std::streamoff>(padded), std::ios::cur);
        if (!in)
            return Error::invalidArgument("the archive ends inside a member");
    }
}

// The top folder is the first part of the first member, and every other member must share it.
// `files` holds only files seen earlier in the list, so a hard link to a file that comes later is
// refused.
Result<void> checkMembers(const std::vector<ArchiveMember>& members)
{
    std::optional<std::string> top;
    std::set<std::string> seen;
    std::set<std::string> files;
    std::set<std::string> symlinks;
    std::vector<std::string> unpacked; // as stripped, to check against the symbolic links
    for (const auto& member : members) {
        auto refused = [&](std::string_view why) {
            return Error::invalidArgument(fmt::format("The package holds {} ({}): it is not installed",
                why, member.path.substr(0, 200)));
        };
        std::string_view path = member.path;
        // Without this, the trailing slash of a directory entry would produce an empty last part
        // and fail plainPath.
        if (member.kind == ArchiveMember::Kind::Directory && path.ends_with('/'))
            path.remove_suffix(1);
        if (path.starts_with('/'))
            return refused("an absolute path");
        auto list = parts(path);
        if (!plainPath(list))
            return refused("a path that leaves its folder or is not plain");
        if (!top)
            top = std::string(list.front());
        else if (list.front() != *top)
            return refused("more than one top folder");
        // The top folder's own entry leaves nothing after stripping, so it is not recorded.
        if (list.size() == 1) {
            if (member.kind != ArchiveMember::Kind::Directory)
                return refused("something other than a folder at the top");
            continue;
        }
        auto stripped = joined(list, 1);
        if (!seen.insert(stripped).second)
            return refused("a path given twice");
        unpacked.push_back(stripped);

        if (member.kind == ArchiveMember::Kind::Symlink) {
            if (member.link.empty() || member.link.starts_with('/'))
                return refused("a symbolic link to an absolute path");
            auto target = parts(member.link);
            // Climbing is allowed only at the start and only as far as the
            // folder the link is in; after a name it could pass through
            // another link and end anywhere.
            std::size_t climbs = 0;
            while (climbs < target.size() && target[climbs] == "..")
                ++climbs;
            std::vector<std::string_view> rest(target.begin() + static_cast<std::ptrdiff_t>(climbs), target.end());
            // A link in "pkg/lib/x" lies one folder deep after stripping (list size 3), so one
            // climb is allowed. "../share/x" passes, while "../../x" is refused.
            if (climbs > list.size() - 2 || (!rest.empty() && !plainPath(rest)))
                return refused("a symbolic link out of its folder");
            symlinks.insert(stripped);
        } else if (member.kind == ArchiveMember::Kind::Hardlink) {
            if (member.link.starts_with('/'))
                return refused("a hard link to an absolute path");
            auto target = parts(member.link);
            // Hard link targets name the top folder as archive paths do, so they are compared
            // after the same stripping.
            if (!plainPath(target) || target.front() != *top || target.size() < 2
                || !files.contains(joined(target, 1)))
                return refused("a hard link to something outside the package");
        } else if (member.kind == ArchiveMember::Kind::File) {
            files.insert(stripped);
        }
    }
    // Nothing may be written through a symbolic link of the archive.
    for (const auto& path : unpacked) {
        for (auto slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
            if (symlinks.contains(path.substr(0, slash)))
                return Error::invalidArgument(fmt::format(
                    "The package holds a path through a symbolic link ({}): it is not installed", path.substr(0, 200)));
        }
    }
    return {};
}

} // namespace

// Read errors are wrapped in one message. An archive holding only its end marker has no members
// and is refused as empty.
Result<void> checkPackageArchive(const std::filesystem::path& tarFile)
{
    auto members = readMembers(tarFile);
    if (!members)
        return Error::invalidArgument("The package is not a readable archive: " + members.error().message);
    if (members->empty())
        return Error::invalidArgument("The package is empty");
    return checkMembers(*members);
}

} // namespace halvern::updates
