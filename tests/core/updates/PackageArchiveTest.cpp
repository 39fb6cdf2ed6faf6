/*
 * Builds gzip-compressed tar packages byte by byte in memory and feeds them to layout::unpack. The
 * tests check that a well-formed package lands under root/<version> with its links intact, and
 * that each kind of hostile or damaged member is refused with a telling message and nothing
 * written. tarHeader, tarPadded and tarArchiveOf lay out each member as a header block followed by
 * zero-padded content, and end the archive with two zero blocks. paxPath and the 'L' long-name
 * entry let a case hide a path from the plain name field, and gzippedPackage compresses through
 * the system gzip. plainPackage is the shared baseline that every refusal case extends.
 */
#include "TestSupport.h"
#include "updates/Installation.h"
#include "updates/PackageArchive.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

namespace halvern::updates {

// Named rather than anonymous: every test file shares one unity build.
namespace package_archive_test {

namespace fs = std::filesystem;

// One member of a hand-made tar archive (ustar headers, as any tar writes).
struct TarEntry {
    std::string name;
    // The ustar type flag, as the cases use it: '0' file, '1' hard link, '2' symbolic link, '3'
    // device, '5' folder, 'x' pax header, 'L' long name.
    char type = '0';
    // Target of a hard or symbolic link; empty for every other kind.
    std::string link;
    std::string content;
};

// Fills one 512-byte ustar header: name at 0, mode, owner and group at 100, 108 and 116, size at
// 124, time at 136, checksum at 148, type at 156, link at 157, and the magic "ustar\0" with
// version "00" at 257. Names and links longer than 100 bytes are cut.
std::string tarHeader(const std::string& name, char type, const std::string& link, std::size_t size)
{
    std::string block(512, '\0');
    auto put = [&](std::size_t offset, std::string_view text) { std::memcpy(block.data() + offset, text.data(), text.size()); };
    put(0, name.substr(0, 100));
    put(100, type == '5' ? "0000755" : "0000755");
    put(108, "0001750");
    put(116, "0001750");
    // Eleven octal digits, so a 21-byte body is written as 00000000025.
    put(124, fmt::format("{:011o}", size));
    put(136, "14712345670");
    // The checksum is summed with its own eight bytes counted as spaces, so they are blanked
    // before summing.
    put(148, "        ");
    block[156] = type;
    put(157, link.substr(0, 100));
    put(257, std::string_view("ustar\0" "00", 8));
    unsigned sum = 0;
    for (unsigned char c : block)
        sum += c;
    // Six octal digits, then a NUL at 154; byte 155 keeps its space from the blanking.
    put(148, fmt::format("{:06o}", sum));
    block[154] = '\0';
    return block;
}

std::string tarPadded(std::string data)
{
    // Rounds up to whole 512-byte blocks: 21 bytes become 512, 512 stay 512, and an empty body
    // such as a folder or link adds nothing.
    data.resize((data.size() + 511) / 512 * 512, '\0');
    return data;
}

std::string tarArchiveOf(const std::vector<TarEntry>& entries)
{
    std::string out;
    for (const auto& entry : entries) {
        out += tarHeader(entry.name, entry.type, entry.link, entry.content.size());
        out += tarPadded(entry.content);
    }
    // Two zero blocks mark the end of the archive.
    return out + std::string(1024, '\0');
}

// A pax extended header giving the next member's path.
TarEntry paxPath(const std::string& path)
{
    // A pax record reads "<length> path=<value>\n", where length counts its own digits. The code
    // guesses two digits and adds one when the count is off. For the 32-byte climb path the record
    // is 39 bytes, the guess is 41, and "41" plus 39 makes 41, so the guess stands.
    std::string record = " path=" + path + "\n";
    auto length = record.size() + 2;
    if (std::to_string(length).size() + record.size() != length)
        ++length;
    // A type 'x' member applies to the following member only, overriding that member's own name.
    return TarEntry {"PaxHeader/x", 'x', "", std::to_string(length) + record};
}

std::string gzippedPackage(const fs::path& dir, const std::string& tar)
{
    auto plain = dir / "package.tar";
    std::ofstream(plain, std::ios::binary | std::ios::trunc) << tar;
    // -f lets gzip replace package.tar with package.tar.gz in the same folder; -n leaves out the
    // name and time stamp.
    auto done = runProcess("/bin/gzip", {"-n", "-f", plain.string()}, std::chrono::seconds(30));
    if (!done || done->exitCode != 0)
        throw std::runtime_error("gzip failed");
    std::ifstream in(dir / "package.tar.gz", std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

const std::string kArchiveBinary = "#!/bin/sh\necho 1.2.0\n";

std::vector<TarEntry> plainPackage()
{
    // One top folder whose three links all stay inside it: lib/tools points to ../bin, which from
    // lib is still within halvern-1.2.0. The hard link names its target by its path in the
    // archive, not relative to itself.
    return {
        {"halvern-1.2.0/", '5'},
        {"halvern-1.2.0/bin/", '5'},
        {"halvern-1.2.0/bin/halvern", '0', "", kArchiveBinary},
        {"halvern-1.2.0/lib/", '5'},
        {"halvern-1.2.0/lib/libhalvern.so.1", '0', "", "library"},
        {"halvern-1.2.0/lib/libhalvern.so", '2', "libhalvern.so.1"},
        {"halvern-1.2.0/lib/tools", '2', "../bin"},
        {"halvern-1.2.0/bin/halvern-again", '1', "halvern-1.2.0/bin/halvern"},
    };
}

} // namespace package_archive_test

using namespace package_archive_test;

TEST(PackageArchive, UnpacksAPlainPackageWithLinksInsideItsFolder)
{
    test::TempDir dir;
    auto root = dir.path() / "app";
    // The top folder halvern-1.2.0 is expected to arrive as root/1.2.0, named after the version
    // passed in.
    auto unpacked = layout::unpack(root, "1.2.0", gzippedPackage(dir.path(), tarArchiveOf(plainPackage())));
    ASSERT_TRUE(unpacked) << unpacked.error().message;
    EXPECT_EQ(fs::read_symlink(root / "1.2.0" / "lib" / "tools"), "../bin");
    // Reading through the hard link shows that it carries the content of the file it names.
    std::ifstream again(root / "1.2.0" / "bin" / "halvern-again");
    std::string text((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, kArchiveBinary);
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(root))
        left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string> {"1.2.0"}) << "no download or staging files are left";
}

TEST(PackageArchive, RefusesMembersThatReachOutOfTheFolderAndWritesNothing)
{
    struct Case {
        const char* what;
        std::vector<TarEntry> extra;
        const char* fragment;
    };
    // Climbs two levels above the top folder once the two .. steps are counted against
    // "halvern-1.2.0".
    const std::string climb = "halvern-1.2.0/../../outside/evil";
    // Each case adds members to the otherwise valid plainPackage. In "a climb after a name", the
    // .. steps outnumber the names before them and end above halvern-1.2.0. "A file written
    // through a link" is refused even though up points to lib inside the folder.
    const Case cases[] = {
        {"a path that climbs out", {{climb, '0', "", "x"}}, "leaves its folder"},
        {"an absolute path", {{"/OUTSIDE/evil", '0', "", "x"}}, "absolute path"},
        {"a climb hidden in a pax path", {paxPath(climb), {"halvern-1.2.0/innocent", '0', "", "x"}}, "leaves its folder"},
        {"a climb hidden in a long name", {{"././@LongLink", 'L', "", climb + '\0'}, {"halvern-1.2.0/innocent", '0', "", "x"}},
            "leaves its folder"},
        {"a symbolic link to an absolute path", {{"halvern-1.2.0/bin/out", '2', "/OUTSIDE"}}, "absolute path"},
        {"a symbolic link that climbs above the folder", {{"halvern-1.2.0/bin/out", '2', "../../outside"}},
            "symbolic link out of its folder"},
        {"a climb after a name", {{"halvern-1.2.0/bin/out", '2', "../lib/tools/../../../outside"}},
            "symbolic link out of its folder"},
        {"a file written through a link of the archive",
            {{"halvern-1.2.0/up", '2', "lib"}, {"halvern-1.2.0/up/evil", '0', "", "x"}}, "through a symbolic link"},
        {"a hard link to a file outside", {{"halvern-1.2.0/bin/passwd", '1', "/OUTSIDE/evil"}}, "absolute path"},
        {"a hard link that climbs out", {{"halvern-1.2.0/bin/passwd", '1', "halvern-1.2.0/../../outside/evil"}},
            "hard link to something outside"},
        {"a hard link to nothing of the package", {{"halvern-1.2.0/bin/passwd", '1', "other/evil"}},
            "hard link to something outside"},
        {"a link replaced by a file of the same path",
            {{"halvern-1.2.0/lib/libhalvern.so", '0', "", "x"}}, "given twice"},
        {"a device", {{"halvern-1.2.0/dev", '3'}}, "kind a package has no use for"},
        {"a second top folder", {{"other/evil", '0', "", "x"}}, "more than one top folder"},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        auto root = dir.path() / "app";
        auto outside = dir.path() / "outside";
        fs::create_directories(outside);
        auto entries = plainPackage();
        // /OUTSIDE in a name or link is swapped for the real outside folder, a sibling of root, so
        // absolute paths aim at a place the test can check stays empty; 8 is the length of
        // "/OUTSIDE".
        for (auto entry : c.extra) {
            auto at = entry.name.find("/OUTSIDE");
            if (at != std::string::npos)
                entry.name.replace(at, 8, outside.string());
            at = entry.link.find("/OUTSIDE");
            if (at != std::string::npos)
                entry.link.replace(at, 8, outside.string());
            entries.push_back(entry);
        }
        auto unpacked = layout::unpack(root, "1.2.0", gzippedPackage(dir.path(), tarArchiveOf(entries)));
        ASSERT_FALSE(unpacked) << c.what;
        EXPECT_NE(unpacked.error().message.find(c.fragment), std::string::npos) << c.what << ": " << unpacked.error().message;
        EXPECT_TRUE(fs::is_empty(outside)) << c.what << ": something was written outside";
        // A refused package must leave no partial version folder and no staging file in root.
        EXPECT_TRUE(fs::is_empty(root)) << c.what << ": something was left in the install folder";
    }
}

TEST(PackageArchive, RefusesWhatIsNotAnArchive)
{
    test::TempDir dir;
    auto root = dir.path() / "app";
    // Bytes that are not gzip at all are refused before any tar parsing.
    auto notGzip = layout::unpack(root, "1.2.0", "plain text");
    ASSERT_FALSE(notGzip);
    auto broken = tarArchiveOf(plainPackage());
    // Byte 600 is byte 88 of the second header, past the end of the name "halvern-1.2.0/bin/". Its
    // NUL becomes 0x55, so the sum no longer matches the stored checksum.
    broken[600] ^= 0x55; // inside the second header
    auto damaged = layout::unpack(root, "1.2.0", gzippedPackage(dir.path(), broken));
    ASSERT_FALSE(damaged);
    EXPECT_NE(damaged.error().message.find("damaged header"), std::string::npos) << damaged.error().message;
    EXPECT_TRUE(fs::is_empty(root));
}

} // namespace halvern::updates
