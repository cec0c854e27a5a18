#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "catalogue/SharedBytes.h"

namespace tools {

class CatalogueTable;

// A record whose picture is the same, byte for byte, as another.
struct SamePicture {
    int number = 0;    // the record's number, from 1
    std::string name;  // its Name as the grid shows it
};

// Finds, for a picture about to be added, a record of the table (or one noted as coming) that
// already holds the same bytes. Sizes come first: only pictures of the very size are looked at, and
// of those first a few pieces (pictures of one size, photographs of one camera, mostly differ there
// already); only where those match is a picture read whole, once for its hash, and again to confirm
// a matching hash byte for byte. A table whose pictures all differ in size from the one asked about
// costs no picture read.
class DuplicatePictures {
public:
    // Takes the sizes of the pictures of `table`'s stored records, reading none; the table must stay
    // as it is while this object is used.
    explicit DuplicatePictures(CatalogueTable& table);

    // The first record whose picture equals `picture`; none for an empty one.
    std::optional<SamePicture> find(std::span<const std::uint8_t> picture);
    // Takes `picture` as that of a record still to be added, as `number` and `name`: its pieces are
    // taken now, and `readAgain` gives its bytes back should another picture match them.
    void note(std::span<const std::uint8_t> picture, int number, std::string name,
              std::function<catalogue::SharedBytes()> readAgain);

private:
    struct Candidate {
        int number;
        std::string name;                                 // a record to come; for the table's, read when asked
        std::function<catalogue::SharedBytes()> pending;  // null: the table's record `number`
        std::optional<std::vector<std::uint8_t>> sample;
        std::optional<std::size_t> hash;
    };
    const std::vector<std::uint8_t>& sampleOf(Candidate& candidate);
    std::size_t hashOf(Candidate& candidate);
    bool sameBytes(const Candidate& candidate, std::span<const std::uint8_t> picture);

    CatalogueTable& table_;
    std::unordered_map<std::uint64_t, std::vector<Candidate>> bySize_;
};

// The groups of records of `table` whose pictures are the same, byte for byte: each group's record
// numbers in ascending order, the groups in the order of their first records. Records without a
// picture are in none. Looks only at pictures whose size another picture shares, and reads whole
// only those whose pieces match another's.
std::vector<std::vector<int>> duplicateGroups(CatalogueTable& table);

}  // namespace tools
