// Build-time tool that compiles a directory of front-end build output into a
// C++ source file: every file Brotli-compressed into a byte array, plus the
// perfect-hash table the host uses to find them by path.
//
// Usage: embed_resources <input_dir> <output.cpp> [--quality N]
//
// The output depends only on the directory's contents, never on when or where
// the tool runs, and is left untouched when nothing changed so that the build
// does not recompile the (large) generated file needlessly.

#include <brotli/encode.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "host/resources/PerfectHash.h"

namespace fs = std::filesystem;
namespace ph = halvern::resources::perfect_hash;

namespace {

struct MediaType {
    std::string_view contentType;
    // Text gets Brotli's text mode, which tunes its context modelling for
    // UTF-8 and compresses scripts and markup noticeably better.
    bool text;
};

MediaType mediaTypeFor(const fs::path& file) {
    std::string ext = file.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    struct Mapping {
        std::string_view ext;
        MediaType type;
    };
    static constexpr Mapping kMappings[] = {
        {".html", {"text/html; charset=utf-8", true}},
        {".js", {"text/javascript; charset=utf-8", true}},
        {".mjs", {"text/javascript; charset=utf-8", true}},
        {".css", {"text/css; charset=utf-8", true}},
        {".map", {"application/json; charset=utf-8", true}},
        {".json", {"application/json; charset=utf-8", true}},
        {".txt", {"text/plain; charset=utf-8", true}},
        {".svg", {"image/svg+xml", true}},
        {".png", {"image/png", false}},
        {".jpg", {"image/jpeg", false}},
        {".jpeg", {"image/jpeg", false}},
        {".webp", {"image/webp", false}},
        {".ico", {"image/x-icon", false}},
        {".woff", {"font/woff", false}},
        {".woff2", {"font/woff2", false}},
    };
    for (const auto& m : kMappings) {
        if (m.ext == ext) {
            return m.type;
        }
    }
    return {"application/octet-stream", false};
}

struct InputFile {
    fs::path source;
    // Relative path with forward slashes, the key the host looks up.
    std::string path;
    MediaType type;
    std::size_t size = 0;
    std::vector<std::uint8_t> compressed;
};

std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + file.string());
    }
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<InputFile> collect(const fs::path& root) {
    if (!fs::is_directory(root)) {
        throw std::runtime_error("input directory " + root.string() + " does not exist");
    }
    std::vector<InputFile> files;
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        if (!item.is_regular_file()) {
            continue;
        }
        InputFile file;
        file.source = item.path();
        file.path = item.path().lexically_relative(root).generic_string();
        file.type = mediaTypeFor(item.path());
        files.push_back(std::move(file));
    }
    // Directory iteration order is file-system dependent; sorting makes the
    // output reproducible.
    std::sort(files.begin(), files.end(),
              [](const InputFile& a, const InputFile& b) { return a.path < b.path; });
    return files;
}

// The smallest window that covers the whole file, up to Brotli's maximum, so
// source maps larger than the default 4 MiB window can still refer back to
// their beginning, while the decoder never reserves a window beyond the size
// of the file.
int windowBitsFor(std::size_t size) {
    int bits = BROTLI_MIN_WINDOW_BITS;
    while (bits < BROTLI_MAX_WINDOW_BITS && (std::size_t{1} << bits) - 16 < size) {
        ++bits;
    }
    return bits;
}

void compress(InputFile& file, int quality) {
    const std::string bytes = readFile(file.source);
    file.size = bytes.size();
    const std::size_t bound = BrotliEncoderMaxCompressedSize(bytes.size());
    if (bound == 0) {
        throw std::runtime_error(file.source.string() + " is too large to compress");
    }
    file.compressed.resize(bound);
    std::size_t encodedSize = bound;
    const int ok = BrotliEncoderCompress(
        quality, windowBitsFor(bytes.size()),
        file.type.text ? BROTLI_MODE_TEXT : BROTLI_MODE_GENERIC, bytes.size(),
        reinterpret_cast<const std::uint8_t*>(bytes.data()), &encodedSize,
        file.compressed.data());
    if (!ok) {
        throw std::runtime_error("brotli failed on " + file.source.string());
    }
    file.compressed.resize(encodedSize);
}

// Quality 11 is slow on large bundles, so files are compressed in parallel.
// Each worker writes only its own file's slot, so the result does not depend
// on scheduling.
void compressAll(std::vector<InputFile>& files, int quality) {
    const std::size_t workers =
        std::min<std::size_t>(files.size(), std::max(1u, std::thread::hardware_concurrency()));
    std::atomic<std::size_t> next{0};
    std::exception_ptr failure;
    std::mutex failureMutex;
    auto work = [&] {
        for (std::size_t i = next++; i < files.size(); i = next++) {
            try {
                compress(files[i], quality);
            } catch (...) {
                const std::lock_guard lock(failureMutex);
                if (!failure) {
                    failure = std::current_exception();
                }
            }
        }
    };
    std::vector<std::thread> threads;
    for (std::size_t i = 1; i < workers; ++i) {
        threads.emplace_back(work);
    }
    work();
    for (auto& t : threads) {
        t.join();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

// Writes a string literal that reproduces the bytes exactly. Octal escapes
// are always three digits so a following digit cannot extend them.
void writeStringLiteral(std::string& out, std::string_view s) {
    static constexpr char kOctal[] = "01234567";
    out += '"';
    for (const char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20 || c >= 0x7f) {
            out += '\\';
            out += kOctal[(c >> 6) & 7];
            out += kOctal[(c >> 3) & 7];
            out += kOctal[c & 7];
        } else {
            out += ch;
        }
    }
    out += '"';
}

void writeStringView(std::string& out, std::string_view s) {
    out += "std::string_view(";
    writeStringLiteral(out, s);
    out += ", ";
    out += std::to_string(s.size());
    out += ')';
}

std::string generate(const std::vector<InputFile>& files) {
    static constexpr char kHex[] = "0123456789abcdef";
    // Wide rows keep the line count, and with it the compiler's work, down.
    constexpr std::size_t kBytesPerLine = 32;

    std::string out;
    std::size_t total = 0;
    for (const auto& f : files) {
        total += f.compressed.size();
    }
    out.reserve(total * 5 + total / kBytesPerLine * 5 + 4096);

    out += "// Generated by embed_resources. Do not edit.\n\n";
    out += "#include <cstddef>\n#include <cstdint>\n#include <span>\n#include <string_view>\n\n";
    out += "#include \"host/resources/ResourceTable.h\"\n\n";
    out += "namespace halvern::resources {\n";

    for (std::size_t i = 0; i < files.size(); ++i) {
        const auto& f = files[i];
        out += "\n// ";
        // Only plain printable characters go into the comment: a trailing
        // backslash would splice the next line into it, and a newline would
        // end it early.
        for (const char c : f.path) {
            const auto u = static_cast<unsigned char>(c);
            out += (u < 0x20 || u >= 0x7f || c == '\\') ? '_' : c;
        }
        out += "\nstatic const unsigned char kResource" + std::to_string(i) + "[] = {";
        for (std::size_t b = 0; b < f.compressed.size(); ++b) {
            if (b % kBytesPerLine == 0) {
                out += "\n";
            }
            const std::uint8_t v = f.compressed[b];
            out += "0x";
            out += kHex[v >> 4];
            out += kHex[v & 15];
            out += ',';
        }
        out += "\n};\n";
    }

    std::vector<std::string_view> keys;
    keys.reserve(files.size());
    for (const auto& f : files) {
        keys.push_back(f.path);
    }
    const ph::Table table = ph::build(keys);

    if (files.empty()) {
        out += "\nconstinit const ResourceTable kEmbeddedResourceTable{};\n";
    } else {
        std::vector<std::size_t> fileAtSlot(files.size());
        for (std::size_t i = 0; i < files.size(); ++i) {
            fileAtSlot[table.slots[i]] = i;
        }
        out += "\nstatic constexpr ResourceEntry kEntries[] = {\n";
        for (const std::size_t i : fileAtSlot) {
            const auto& f = files[i];
            out += "    {";
            writeStringView(out, f.path);
            out += ", ";
            writeStringView(out, f.type.contentType);
            out += ", kResource" + std::to_string(i) + ", " + std::to_string(f.compressed.size()) +
                   ", " + std::to_string(f.size) + "},\n";
        }
        out += "};\n\nstatic constexpr std::int32_t kDisplacements[] = {";
        for (std::size_t d = 0; d < table.displacements.size(); ++d) {
            out += d % 16 == 0 ? "\n    " : " ";
            out += std::to_string(table.displacements[d]);
            out += ',';
        }
        out += "\n};\n\n";
        out += "constinit const ResourceTable kEmbeddedResourceTable{\n"
               "    std::span<const ResourceEntry>(kEntries),\n"
               "    std::span<const std::int32_t>(kDisplacements),\n"
               "};\n";
    }
    out += "\n}  // namespace halvern::resources\n";
    return out;
}

// Replaces the output only when its content differs, and via a rename so an
// interrupted build never leaves a truncated source behind.
void writeIfChanged(const fs::path& output, const std::string& content) {
    std::error_code ec;
    const auto existingSize = fs::file_size(output, ec);
    if (!ec && existingSize == content.size() && readFile(output) == content) {
        return;
    }
    if (output.has_parent_path()) {
        fs::create_directories(output.parent_path());
    }
    fs::path temp = output;
    temp += ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        out.close();
        if (!out) {
            throw std::runtime_error("cannot write " + temp.string());
        }
    }
    fs::rename(temp, output);
}

int usage() {
    std::cerr << "usage: embed_resources <input_dir> <output.cpp> [--quality N]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string_view> positional;
    int quality = BROTLI_MAX_QUALITY;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--quality") {
            if (i + 1 >= argc) {
                return usage();
            }
            const std::string_view value = argv[++i];
            const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), quality);
            if (ec != std::errc{} || end != value.data() + value.size() ||
                quality < BROTLI_MIN_QUALITY || quality > BROTLI_MAX_QUALITY) {
                std::cerr << "embed_resources: quality must be " << BROTLI_MIN_QUALITY << ".."
                          << BROTLI_MAX_QUALITY << '\n';
                return 2;
            }
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.size() != 2) {
        return usage();
    }

    try {
        const fs::path input{std::string(positional[0])};
        const fs::path output{std::string(positional[1])};
        std::vector<InputFile> files = collect(input);
        compressAll(files, quality);
        writeIfChanged(output, generate(files));
    } catch (const std::exception& e) {
        std::cerr << "embed_resources: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
