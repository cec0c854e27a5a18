// Builds wide and long packets from its input, so that the memory a packet costs per byte is fuzzed
// as well as its parsing: the input chooses the columns (up to what the descriptions can hold) and
// the records (up to 16 KiB of them, so that a run tries a hundred shapes a second or more), which
// repeat the input's remaining bytes as their null bits and values. Loading such a
// packet must cost at most kMultiple times its size plus kConstant on the heap, whether it opens or not.
// The same packet read record by record from a file, as the tools read it, must give the same records
// and the same error.

#include <sanitizer/allocator_interface.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <cstring>
#include <string>

#include "DataPacket.h"
#include "FileInput.h"
#include "base/Exception.h"
#include "catalogue/SharedBytes.h"
#include "catalogue/TBlobField.h"
#include "catalogue/TClientDataSet.h"
#include "catalogue/TLargeintField.h"
#include "catalogue/TStringField.h"
#include "files/FileSystem.h"

using namespace catalogue;

namespace {

// 8 bytes per record of at least one byte, the packet's own bytes aside.
constexpr std::size_t kMultiple = 8;
constexpr std::size_t kConstant = std::size_t{2} << 20;
// The records' bytes at most: enough for thousands of records, or a few of the widest.
constexpr std::size_t kLargestRecords = std::size_t{16} << 10;

std::size_t heapInUse = 0;
std::size_t heapPeak = 0;

void onMalloc(const volatile void*, std::size_t size) {
    heapInUse += size;
    heapPeak = std::max(heapPeak, heapInUse);
}

void onFree(const volatile void* pointer) {
    heapInUse -= std::min(heapInUse, __sanitizer_get_allocated_size(const_cast<const void*>(pointer)));
}

class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::uint8_t next() { return size_ == 0 ? 0 : data_[at_++ % size_]; }
    std::uint16_t next16() { return static_cast<std::uint16_t>(next() | next() << 8); }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

void put(std::vector<std::uint8_t>& out, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

struct Column {
    std::uint16_t width;
    std::uint16_t type;
};

std::vector<std::uint8_t> buildPacket(Input& in) {
    // The three catalogue columns first when the input asks for them, so that fields bind.
    const bool catalogue = (in.next() & 1) != 0;
    std::vector<Column> columns;
    if (catalogue) columns = {{4, 0x4B}, {2, 0x49}, {8, 0x01}};
    // Nameless columns of 9 bytes each: up to 7,270 fit before offset 65535. Most inputs ask for a
    // few, which a run tries many more of; one in sixteen for up to the limit.
    const bool wide = (in.next() & 0x0F) == 0;
    const std::size_t extra = wide ? in.next16() % 7271 : in.next() % 64;
    static constexpr Column kKinds[] = {{0, 0x01}, {1, 0x01}, {4, 0x01}, {8, 0x01}, {1, 0x49},
                                        {2, 0x49}, {4, 0x4B}, {1, 0x4B}, {3, 0x09}};
    for (std::size_t i = 0; i < extra; ++i) columns.push_back(kKinds[in.next() % std::size(kKinds)]);

    std::vector<std::uint8_t> out = {0x96, 0x19, 0xE0, 0xBD, 1, 0, 0, 0, 24, 0, 0, 0};
    put(out, columns.size(), 2);
    const std::size_t recordCountAt = out.size();
    put(out, 0, 4);
    put(out, 3, 4);
    const std::size_t recordsOffsetAt = out.size();
    put(out, 0, 2);
    static constexpr const char* kNames[] = {"Image", "Name", "Size"};
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const std::string name = catalogue && i < 3 ? kNames[i] : "";
        out.push_back(static_cast<std::uint8_t>(name.size()));
        out.insert(out.end(), name.begin(), name.end());
        put(out, columns[i].width, 2);
        put(out, columns[i].type, 2);
        put(out, 0, 4);
    }
    put(out, 0, 2);
    const std::size_t recordsOffset = out.size();
    out[recordsOffsetAt] = static_cast<std::uint8_t>(recordsOffset);
    out[recordsOffsetAt + 1] = static_cast<std::uint8_t>(recordsOffset >> 8);

    const std::uint32_t wanted = static_cast<std::uint32_t>(in.next16()) << (in.next() % 10);
    std::uint32_t records = 0;
    while (records < wanted && out.size() - recordsOffset < kLargestRecords) {
        out.push_back(0);
        std::vector<std::uint8_t> nullBits((columns.size() + 7) / 8);
        for (std::uint8_t& bits : nullBits) bits = in.next() | 0xC0;
        if (columns.size() % 8) nullBits.back() &= static_cast<std::uint8_t>((1u << (columns.size() % 8)) - 1);
        out.insert(out.end(), nullBits.begin(), nullBits.end());
        for (std::size_t i = 0; i < columns.size(); ++i) {
            if ((nullBits[i / 8] >> (i % 8)) & 1) continue;
            std::size_t length = columns[i].width;
            if (columns[i].type & 0x40) {
                length = in.next() % 8;
                put(out, length, columns[i].width);
            }
            for (std::size_t k = 0; k < length; ++k) out.push_back(in.next());
            if ((columns[i].type & 0x3F) == 9 && length > 0) out.back() = 0;
        }
        ++records;
    }
    // Now and then a count the records do not match.
    if (in.next() == 0xFF) ++records;
    for (int i = 0; i < 4; ++i)
        out[recordCountAt + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(records >> (8 * i));
    return out;
}

// A file whose content is `bytes`: only what the packet reader uses.
class MemoryFile final : public files::File {
public:
    explicit MemoryFile(const SharedBytes& bytes) : bytes_(bytes) {}
    std::error_code read(std::span<std::uint8_t> buffer, std::size_t& bytesRead) override {
        bytesRead = std::min(buffer.size(), bytes_.size() - std::min(bytes_.size(), position_));
        if (bytesRead > 0) std::memcpy(buffer.data(), bytes_.data() + position_, bytesRead);
        position_ += bytesRead;
        return {};
    }
    std::error_code skip(std::uint64_t count) override {
        position_ += static_cast<std::size_t>(count);
        return {};
    }
    std::error_code write(std::span<const std::uint8_t>) override { return unsupported(); }
    std::error_code sync() override { return unsupported(); }
    std::error_code tryLock() override { return unsupported(); }
    std::error_code status(files::FileStatus&) override { return unsupported(); }
    std::error_code setPermissions(unsigned) override { return unsupported(); }
    std::error_code setOwner(std::uint32_t, std::uint32_t) override { return unsupported(); }

private:
    static std::error_code unsupported() { return std::make_error_code(std::errc::not_supported); }
    SharedBytes bytes_;
    std::size_t position_ = 0;
};

// Reads `packet` from memory whole and from a file keeping `keepAtMost` bytes of each value, in step.
void compareWithFilePass(const SharedBytes& packet, std::uint64_t keepAtMost) {
    MemoryInput memory(packet);
    MemoryFile file(packet);
    FileInput streamed(file, packet.size());
    std::string memoryError, fileError;
    std::unique_ptr<PacketPass> memoryPass, filePass;
    try {
        memoryPass = std::make_unique<PacketPass>(memory);
    } catch (const base::Exception& error) {
        memoryError = error.what();
    }
    try {
        filePass = std::make_unique<PacketPass>(streamed);
    } catch (const base::Exception& error) {
        fileError = error.what();
    }
    if (memoryError != fileError) std::abort();
    if (!memoryPass) return;
    std::vector<PassValue> whole, kept;
    for (;;) {
        bool memoryMore = false, fileMore = false;
        try {
            memoryMore = memoryPass->nextRecord(&whole);
        } catch (const base::Exception& error) {
            memoryError = error.what();
        }
        try {
            fileMore = filePass->nextRecord(&kept, keepAtMost);
        } catch (const base::Exception& error) {
            fileError = error.what();
        }
        if (memoryError != fileError || memoryMore != fileMore) std::abort();
        if (!memoryMore) return;
        for (std::size_t column = 0; column < whole.size(); ++column) {
            const PassValue& a = whole[column];
            const PassValue& b = kept[column];
            if (a.null != b.null || a.size != b.size || b.kept > a.kept ||
                std::memcmp(memory.bytes() + a.index, streamed.bytes() + b.index, b.kept) != 0)
                std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in(data, size);
    const SharedBytes packet(buildPacket(in));

    TClientDataSet table;
    TBlobField image(table, "Image");
    TStringField name(table, "Name");
    TLargeintField sizeField(table, "Size");
    table.setData(packet);
    const std::size_t before = heapInUse;
    heapPeak = heapInUse;
    try {
        table.open();
        table.last();
        (void)image.displayText();
        (void)name.displayText();
        (void)sizeField.displayText();
    } catch (const base::Exception&) {
    }
    if (heapPeak - before > kMultiple * packet.size() + kConstant) std::abort();
    compareWithFilePass(packet, in.next() % 16);
    return 0;
}
