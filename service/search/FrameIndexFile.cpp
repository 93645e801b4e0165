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

// An index read from a file: the view points into the mapping.
struct MappedStorage : FrameIndex::Storage
{
    void* address = MAP_FAILED;
    std::size_t length = 0;
    ~MappedStorage() override
    {
        if (address != MAP_FAILED)
            munmap(address, length);
    }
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
};

constexpr char kMagic[8] = {'H', 'M', 'F', 'R', 'A', 'M', 'E', 'S'};
constexpr std::uint32_t kFormatVersion = 1;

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
    write(&header, sizeof header, 0);
    for (std::size_t index = 0; index < sections.size(); ++index)
        write(arrays[index], sections[index].bytes, header.*sections[index].offset);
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
    auto storage = std::make_shared<MappedStorage>();
    storage->length = static_cast<std::size_t>(status.st_size);
    storage->address = ::mmap(nullptr, storage->length, PROT_READ, MAP_SHARED, file, 0);
    ::close(file);
    if (storage->address == MAP_FAILED)
        throw IndexError("Cannot map the frame index " + path + ": " + std::strerror(errno));

    const auto* bytes = static_cast<const std::uint8_t*>(storage->address);
    FileHeader header;
    std::memcpy(&header, bytes, sizeof header);
    auto broken = [&](const std::string& why) {
        return IndexError("The frame index " + path + " is damaged: " + why);
    };
    if (std::memcmp(header.magic, kMagic, sizeof kMagic) != 0)
        throw IndexError("The file " + path + " is not a frame index");
    if (header.version != kFormatVersion || header.dimensions != kDimensions)
        throw IndexError("The frame index " + path + " has format " + std::to_string(header.version) +
                         "; this program reads format " + std::to_string(kFormatVersion));
    if (header.fileSize != storage->length)
        throw broken("its size is not the one it was written with");
    if (header.lists < 1 || header.lists > (1u << 24) || header.frames > (1ull << 40) ||
        header.films > (1ull << 32))
        throw broken("its counts are out of range");
    if (std::find(std::begin(header.libraryId), std::end(header.libraryId), '\0') ==
        std::end(header.libraryId))
        throw broken("its library identity is not terminated");
    for (const Section& section : fileSections(header.lists, header.frames, header.films)) {
        const std::uint64_t offset = header.*section.offset;
        if (offset % 64 != 0 || offset < sizeof header || offset > header.fileSize ||
            section.bytes > header.fileSize - offset)
            throw broken("an array lies outside the file");
    }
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

    if (storage->listStarts[0] != 0 || storage->listStarts[header.lists] != header.frames)
        throw broken("its lists do not cover its frames");
    for (std::size_t list = 0; list < header.lists; ++list) {
        if (storage->listStarts[list + 1] < storage->listStarts[list])
            throw broken("its lists overlap");
    }
    for (std::size_t frame = 0; frame < header.frames; ++frame) {
        if (storage->filmSlots[frame] >= header.films)
            throw broken("a frame belongs to no film");
    }
    for (std::size_t centre = 0; centre < header.lists * kDimensions; ++centre) {
        if (!std::isfinite(storage->centres[centre]))
            throw broken("a list centre is not a number");
    }
    return over(std::move(storage));
}
} // namespace hm::service
