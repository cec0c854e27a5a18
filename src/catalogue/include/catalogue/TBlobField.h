#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "catalogue/PieceReading.h"
#include "catalogue/SharedBytes.h"
#include "catalogue/TField.h"

namespace catalogue {

// Binary large object; zero bytes means no value.
class TBlobField : public TField {
public:
    using TField::TField;

    const char* kindName() const override { return "Blob"; }
    bool suits(const std::string& columnKind) const override;
    // "(BLOB)" with a value, "(Blob)" without.
    std::string displayText() const override;

    // The bytes of the record being read; empty without a value or without a record. A picture of a
    // held file is read then (EReadError when the file has changed).
    SharedBytes value() const;
    // The same, valid until a call that reads other bytes, or until that record changes.
    std::span<const std::uint8_t> bytes() const;
    // Their number, without reading them.
    std::uint64_t size() const;
    // Reads pieces of them (`buffer.size()` bytes from `offset` on, within size()) without reading the
    // rest: a picture of a held file straight from it, uncached. Null without a value. The reader
    // keeps what it reads from alive, however the record changes.
    std::function<void(std::uint64_t offset, std::span<std::uint8_t> buffer)> pieceReader() const;
    // The same with their size, for many small pieces at a time: the reads of a held file are not
    // checked one by one, and nothing read is to be shown until `confirm` has returned, which raises
    // what a checked read would have when the file changed at any time before. Empty without a value.
    PieceReading pieceReading() const;

    // Replaces the whole content in one step. Only in edit or insert mode, otherwise
    // EDatabaseError "<table>: Dataset not in edit or insert mode".
    void setBytes(std::vector<std::uint8_t> bytes);
    // The same with bytes shared with their owner, no copy: the record keeps a reference.
    void setValue(SharedBytes bytes);
    void clear() { setBytes({}); }

protected:
    bool emptyIsNull() const override { return true; }
    void forgetRead() override { lastRead_ = SharedBytes(); }

private:
    mutable SharedBytes lastRead_;
};

}  // namespace catalogue
