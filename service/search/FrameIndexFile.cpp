#include "FrameIndexStorage.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hm::service {

using namespace frame_index;

namespace {

// An index read from a file: the view points into a private copy of it. A mapping of the
// file would die of SIGBUS when the file is truncated or rewritten in place while it is
// searched. The copy lives in memory of its own, never zero-filled twice and in huge pages
// where the system gives them: a gigabyte in 4 KiB pages is a quarter of a million page
// faults at start.
struct FileStorage : FrameIndex::Storage
{
    void* memory = MAP_FAILED; // page-aligned, as the arrays need
    std::size_t size = 0;

    ~FileStorage() override
    {
        if (memory != MAP_FAILED)
            ::munmap(memory, size);
    }
    const std::uint8_t* bytes() const { return static_cast<const std::uint8_t*>(memory); }
};

// The file: a header, then each array at a multiple of 64 bytes.
struct FileHeader
{
    char magic[8];
    std::uint32_t version;
    std::uint32_t dimensions;
    std::uint64_t lists;
    std::uint64_t frames;
    std::uint64_t films;
    std::uint64_t trainedFrames;
    std::uint64_t layoutId;
    char libraryId[64];
    std::uint64_t centresOffset;
    std::uint64_t listStartsOffset;
    std::uint64_t valuesOffset;
    std::uint64_t masksOffset;
    std::uint64_t slotsOffset;
    std::uint64_t positionsOffset;
    std::uint64_t filmsOffset;
    std::uint64_t fileSize;
    std::uint64_t checksum; // ContentHash of the whole file with this field zero
};

constexpr char kMagic[8] = {'H', 'M', 'F', 'R', 'A', 'M', 'E', 'S'};
// 2: the checksum.
constexpr std::uint32_t kFormatVersion = 2;

// A 64-bit hash of a byte stream in four lanes of one multiply per word: enough to tell a
// file changed in place, and fast next to reading it.
class ContentHash
{
public:
    void update(const void* data, std::uint64_t length)
    {
        if (length == 0) // an empty array may have no address at all
            return;
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        total_ += length;
        if (pendingBytes_ > 0) {
            const std::uint64_t taken = std::min<std::uint64_t>(length, sizeof pending_ - pendingBytes_);
            std::memcpy(pending_ + pendingBytes_, bytes, taken);
            pendingBytes_ += taken;
            bytes += taken;
            length -= taken;
            if (pendingBytes_ < sizeof pending_)
                return;
            block(pending_);
            pendingBytes_ = 0;
        }
        for (; length >= sizeof pending_; bytes += sizeof pending_, length -= sizeof pending_)
            block(bytes);
        std::memcpy(pending_, bytes, length);
        pendingBytes_ = length;
    }

    std::uint64_t value() const
    {
        std::uint8_t last[sizeof pending_] = {};
        std::memcpy(last, pending_, pendingBytes_);
        std::array<std::uint64_t, 4> lanes = lanes_;
        mix(lanes, last);
        std::uint64_t hash = total_;
        for (const std::uint64_t lane : lanes)
            hash = finish(hash ^ lane);
        return hash;
    }

private:
    static std::uint64_t finish(std::uint64_t value)
    {
        value = (value ^ (value >> 33)) * 0xff51afd7ed558ccdull;
        return value ^ (value >> 33);
    }
    static void mix(std::array<std::uint64_t, 4>& lanes, const std::uint8_t* bytes)
    {
        for (std::size_t lane = 0; lane < lanes.size(); ++lane) {
            std::uint64_t word;
            std::memcpy(&word, bytes + lane * 8, 8);
            lanes[lane] = (lanes[lane] ^ word) * 0x9E3779B97F4A7C15ull;
            lanes[lane] ^= lanes[lane] >> 29;
        }
    }
    void block(const std::uint8_t* bytes) { mix(lanes_, bytes); }

    std::array<std::uint64_t, 4> lanes_ = {1, 2, 3, 4};
    std::uint8_t pending_[32] = {};
    std::uint64_t pendingBytes_ = 0;
    std::uint64_t total_ = 0;
};

std::uint64_t aligned(std::uint64_t offset)
{
    return (offset + 63) / 64 * 64;
}

// The arrays of a file in their order: where the header keeps each one's offset, and its size.
struct Section
{
    std::uint64_t FileHeader::*offset;
    std::uint64_t bytes;
};

std::array<Section, 7> fileSections(std::uint64_t lists, std::uint64_t frames, std::uint64_t films)
{
    return {{
        {&FileHeader::centresOffset, lists * kDimensions * sizeof(float)},
        {&FileHeader::listStartsOffset, (lists + 1) * sizeof(std::uint64_t)},
        {&FileHeader::valuesOffset, frames * kDescriptorBytes},
        {&FileHeader::masksOffset, frames * sizeof(std::uint16_t)},
        {&FileHeader::slotsOffset, frames * sizeof(std::uint32_t)},
        {&FileHeader::positionsOffset, frames * sizeof(std::uint32_t)},
        {&FileHeader::filmsOffset, films * sizeof(IndexedFilm)},
    }};
}

// The same arrays in the same order, from a view.
std::array<const void*, 7> sectionData(const FrameIndex::View& view)
{
    return {view.centres,   view.listStarts, view.values, view.masks,
            view.filmSlots, view.positions,  view.films};
}

template <typename T> void pointInto(const T*& array, const std::uint8_t* file, std::uint64_t offset)
{
    array = reinterpret_cast<const T*>(file + offset);
}

// The whole file, read into memory: the copy cannot change under a search, whatever happens
// to the file, and the checksum tells whether it was whole when read. Sets bytesRead (less
// than the file's size when it shrank or failed) and readError.
std::shared_ptr<FileStorage> readWhole(const std::string& path, std::uint64_t* length,
                                       std::uint64_t* bytesRead, int* readError)
{
    const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0)
        throw IndexError("Cannot open the frame index " + path + ": " + std::strerror(errno));
    struct stat status
    {
    };
    if (::fstat(file, &status) != 0 || status.st_size < static_cast<off_t>(sizeof(FileHeader))) {
        ::close(file);
        throw IndexError("The frame index " + path + " is too short");
    }
    auto storage = std::make_shared<FileStorage>();
    *length = static_cast<std::uint64_t>(status.st_size);
    storage->size = static_cast<std::size_t>(*length);
    storage->memory =
        ::mmap(nullptr, storage->size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (storage->memory == MAP_FAILED) {
        ::close(file);
        throw IndexError("The frame index " + path + " does not fit in memory");
    }
    ::madvise(storage->memory, storage->size, MADV_HUGEPAGE); // a hint: without it, small pages
    auto* target = static_cast<std::uint8_t*>(storage->memory);
    std::uint64_t read = 0;
    while (read < *length) {
        const ssize_t got = ::pread(file, target + read, std::min<std::uint64_t>(*length - read, 1 << 26),
                                    static_cast<off_t>(read));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        read += static_cast<std::uint64_t>(got);
    }
    *readError = errno;
    *bytesRead = read;
    ::close(file);
    return storage;
}

IndexError damaged(const std::string& path, const std::string& why)
{
    return IndexError("The frame index " + path + " is damaged: " + why);
}

// The header of a file read whole: its kind, its format, its size and its checksum.
FileHeader checkedHeader(const std::string& path, const std::uint8_t* bytes, std::uint64_t length,
                         std::uint64_t read, int readError)
{
    FileHeader header;
    std::memcpy(&header, bytes, sizeof header);
    if (std::memcmp(header.magic, kMagic, sizeof kMagic) != 0)
        throw IndexError("The file " + path + " is not a frame index");
    if (header.version != kFormatVersion || header.dimensions != kDimensions)
        throw IndexError("The frame index " + path + " has format " + std::to_string(header.version) +
                         "; this program reads format " + std::to_string(kFormatVersion));
    if (read < length)
        throw damaged(path, read < sizeof header
                                ? std::string("it cannot be read: ") + std::strerror(readError)
                                : std::string("it grew shorter while it was read"));
    if (header.fileSize != length)
        throw damaged(path, "its size is not the one it was written with");
    FileHeader unsummed = header;
    unsummed.checksum = 0;
    ContentHash hash;
    hash.update(&unsummed, sizeof unsummed);
    hash.update(bytes + sizeof header, length - sizeof header);
    if (hash.value() != header.checksum)
        throw damaged(path, "its checksum does not match its contents");
    if (header.lists < 1 || header.lists > (1u << 24) || header.frames > (1ull << 40) ||
        header.films > (1ull << 32))
        throw damaged(path, "its counts are out of range");
    if (std::find(std::begin(header.libraryId), std::end(header.libraryId), '\0') ==
        std::end(header.libraryId))
        throw damaged(path, "its library identity is not terminated");
    for (const Section& section : fileSections(header.lists, header.frames, header.films)) {
        const std::uint64_t offset = header.*section.offset;
        if (offset % 64 != 0 || offset < sizeof header || offset > header.fileSize ||
            section.bytes > header.fileSize - offset)
            throw damaged(path, "an array lies outside the file");
    }
    return header;
}

// The arrays' contents that a search relies on: lists in order over every frame, every frame
// of a film, every centre a number.
void checkArrays(const std::string& path, const FrameIndex::View& view)
{
    if (view.listStarts[0] != 0 || view.listStarts[view.listCount] != view.frameCount)
        throw damaged(path, "its lists do not cover its frames");
    for (std::size_t list = 0; list < view.listCount; ++list) {
        if (view.listStarts[list + 1] < view.listStarts[list])
            throw damaged(path, "its lists overlap");
    }
    for (std::size_t frame = 0; frame < view.frameCount; ++frame) {
        if (view.filmSlots[frame] >= view.filmCount)
            throw damaged(path, "a frame belongs to no film");
    }
    for (std::size_t centre = 0; centre < view.listCount * kDimensions; ++centre) {
        if (!std::isfinite(view.centres[centre]))
            throw damaged(path, "a list centre is not a number");
    }
}

} // namespace

void FrameIndex::save(const std::string& path) const
{
    FileHeader header{};
    std::memcpy(header.magic, kMagic, sizeof kMagic);
    header.version = kFormatVersion;
    header.dimensions = kDimensions;
    header.lists = view_.listCount;
    header.frames = view_.frameCount;
    header.films = view_.filmCount;
    header.trainedFrames = view_.trainedFrames;
    header.layoutId = view_.layoutId;
    if (view_.libraryId.size() >= sizeof header.libraryId)
        throw IndexError("The library's identity is too long for an index file");
    std::memcpy(header.libraryId, view_.libraryId.data(), view_.libraryId.size());

    const auto sections = fileSections(header.lists, header.frames, header.films);
    const auto arrays = sectionData(view_);
    std::uint64_t offset = aligned(sizeof header);
    for (const Section& section : sections) {
        header.*section.offset = offset;
        offset = aligned(offset + section.bytes);
    }
    header.fileSize = offset;

    const std::string temporary = path + ".new";
    const int file = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (file < 0)
        throw IndexError("Cannot write the frame index " + temporary + ": " + std::strerror(errno));
    auto fail = [&](const std::string& what) {
        const std::string reason = std::strerror(errno);
        ::close(file);
        ::unlink(temporary.c_str());
        throw IndexError("Cannot write the frame index " + temporary + ": " + what + reason);
    };
    auto write = [&](const void* data, std::uint64_t bytes, std::uint64_t at) {
        const auto* cursor = static_cast<const char*>(data);
        while (bytes > 0) {
            const ssize_t written =
                ::pwrite(file, cursor, std::min<std::uint64_t>(bytes, 1 << 26), static_cast<off_t>(at));
            if (written <= 0)
                fail(written == 0 ? "nothing written: " : "");
            cursor += written;
            at += static_cast<std::uint64_t>(written);
            bytes -= static_cast<std::uint64_t>(written);
        }
    };
    // The checksum covers the file as written, padding included, so it is made in file order.
    ContentHash hash;
    static const std::uint8_t zeros[64] = {};
    std::uint64_t hashed = sizeof header;
    hash.update(&header, sizeof header);
    for (std::size_t index = 0; index < sections.size(); ++index) {
        const std::uint64_t at = header.*sections[index].offset;
        hash.update(zeros, at - hashed);
        hash.update(arrays[index], sections[index].bytes);
        write(arrays[index], sections[index].bytes, at);
        hashed = at + sections[index].bytes;
    }
    hash.update(zeros, header.fileSize - hashed);
    header.checksum = hash.value();
    write(&header, sizeof header, 0);
    if (::ftruncate(file, static_cast<off_t>(header.fileSize)) != 0 || ::fsync(file) != 0)
        fail("");
    ::close(file);
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const std::string reason = std::strerror(errno);
        ::unlink(temporary.c_str());
        throw IndexError("Cannot replace the frame index " + path + ": " + reason);
    }
}

std::shared_ptr<const FrameIndex> FrameIndex::open(const std::string& path)
{
    std::uint64_t length = 0;
    std::uint64_t read = 0;
    int readError = 0;
    std::shared_ptr<FileStorage> storage = readWhole(path, &length, &read, &readError);
    const std::uint8_t* bytes = storage->bytes();
    const FileHeader header = checkedHeader(path, bytes, length, read, readError);
    storage->frameCount = header.frames;
    storage->listCount = header.lists;
    storage->filmCount = header.films;
    storage->trainedFrames = header.trainedFrames;
    storage->layoutId = header.layoutId;
    storage->libraryId = header.libraryId;
    pointInto(storage->centres, bytes, header.centresOffset);
    pointInto(storage->listStarts, bytes, header.listStartsOffset);
    pointInto(storage->values, bytes, header.valuesOffset);
    pointInto(storage->masks, bytes, header.masksOffset);
    pointInto(storage->filmSlots, bytes, header.slotsOffset);
    pointInto(storage->positions, bytes, header.positionsOffset);
    pointInto(storage->films, bytes, header.filmsOffset);
    checkArrays(path, *storage);
    return over(std::move(storage));
}
} // namespace hm::service
