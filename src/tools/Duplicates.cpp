/*
 * Finds records with byte-identical pictures by ever dearer tests: size, sampled pieces, hash,
 * then the bytes themselves. The lookup object keeps candidates in buckets by size and fills in
 * each one's sample and hash the first time a comparison needs them, so repeated lookups share
 * that work. The whole-table grouping keeps no such state: it splits the record numbers by the
 * same keys in turn. Both rest on the same small readers, and in both a matching hash only
 * nominates a pair, while the byte comparison decides.
 */
#include "Duplicates.h"

#include <algorithm>
#include <functional>
#include <map>
#include <string_view>
#include <utility>

#include "CatalogueTable.h"
#include "catalogue/SharedBytes.h"
#include "catalogue/TClientDataSet.h"

namespace tools {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Records are read through a row scope: the table's current record and its events stay as they are.
catalogue::SharedBytes pictureOf(CatalogueTable& table, int number) {
    // Record numbers count from 1 and rows from 0, so record 1 is row 0.
    const catalogue::TClientDataSet::ReadRowScope reading(table.ClientDataSet1, number - 1);
    return table.ClientDataSet1Image.value();
}

std::string nameOf(CatalogueTable& table, int number) {
    const catalogue::TClientDataSet::ReadRowScope reading(table.ClientDataSet1, number - 1);
    return table.ClientDataSet1Name.displayText();
}

std::uint64_t pictureSize(CatalogueTable& table, int number) {
    const catalogue::TClientDataSet::ReadRowScope reading(table.ClientDataSet1, number - 1);
    return table.ClientDataSet1Image.size();
}

// Two pieces of a picture, from its middle and its end (a bottom-up bitmap's first rows), read
// without the rest; empty for a picture so small that reading it whole costs no more.
constexpr std::uint64_t kPieceBytes = 4096;

// The middle piece starts at size / 2 and the last one ends at the picture's end. For 20000 bytes
// they cover 10000 to 14095 and 15904 to 19999; above the 16384-byte limit they cannot overlap.
// Samples are comparable only between pictures of one size, since the offsets depend on it.
Bytes sampleOf(std::uint64_t size, const std::function<void(std::uint64_t, std::span<std::uint8_t>)>& readPiece) {
    if (size <= 4 * kPieceBytes) return {};
    Bytes sample(2 * kPieceBytes);
    readPiece(size / 2, std::span(sample).first(kPieceBytes));
    readPiece(size - kPieceBytes, std::span(sample).last(kPieceBytes));
    return sample;
}

Bytes sampleOf(std::span<const std::uint8_t> picture) {
    return sampleOf(picture.size(), [picture](std::uint64_t offset, std::span<std::uint8_t> piece) {
        std::ranges::copy(picture.subspan(offset, piece.size()), piece.begin());
    });
}

Bytes sampleOf(CatalogueTable& table, int number) {
    const catalogue::TClientDataSet::ReadRowScope reading(table.ClientDataSet1, number - 1);
    // The pieces are read before this returns, while the row scope is still open.
    return sampleOf(table.ClientDataSet1Image.size(), table.ClientDataSet1Image.pieceReader());
}

// Different bytes may share a hash, so an equal result still needs equalBytes.
std::size_t hashOfBytes(std::span<const std::uint8_t> bytes) {
    return std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

bool equalBytes(std::span<const std::uint8_t> first, std::span<const std::uint8_t> second) {
    return std::ranges::equal(first, second);
}

}  // namespace

// Numbers go in ascending, so each bucket lists its lowest record first and find returns that one.
DuplicatePictures::DuplicatePictures(CatalogueTable& table) : table_(table) {
    const int records = table.ClientDataSet1.recordCount();
    for (int number = 1; number <= records; ++number) {
        if (const std::uint64_t size = pictureSize(table, number); size > 0)
            bySize_[size].push_back({number, {}, {}, std::nullopt, std::nullopt});
    }
}

// An empty sample is a valid cached result for a small picture; only an unset optional means that
// nothing was read yet.
const Bytes& DuplicatePictures::sampleOf(Candidate& candidate) {
    if (!candidate.sample) {
        candidate.sample = tools::sampleOf(table_, candidate.number);
    }
    return *candidate.sample;
}

std::size_t DuplicatePictures::hashOf(Candidate& candidate) {
    if (!candidate.hash) {
        // The temporary that owns the bytes lives until the end of the full expression, so the
        // span stays valid while it is hashed.
        candidate.hash = candidate.pending ? hashOfBytes(candidate.pending().bytes())
                                           : hashOfBytes(pictureOf(table_, candidate.number).bytes());
    }
    return *candidate.hash;
}

bool DuplicatePictures::sameBytes(const Candidate& candidate, std::span<const std::uint8_t> picture) {
    if (candidate.pending) return equalBytes(candidate.pending().bytes(), picture);
    return equalBytes(pictureOf(table_, candidate.number).bytes(), picture);
}

std::optional<SamePicture> DuplicatePictures::find(std::span<const std::uint8_t> picture) {
    if (picture.empty()) return std::nullopt;
    const auto sameSize = bySize_.find(picture.size());
    if (sameSize == bySize_.end()) return std::nullopt;
    const Bytes sample = tools::sampleOf(picture);
    // Computed at most once per call, and not at all when no candidate's sample matches.
    std::optional<std::size_t> hash;
    for (Candidate& candidate : sameSize->second) {
        // Small pictures of one size both have empty samples, which match, so they go straight on
        // to the hash.
        if (sampleOf(candidate) != sample) continue;
        if (!hash) hash = hashOfBytes(picture);
        if (hashOf(candidate) != *hash || !sameBytes(candidate, picture)) continue;
        return SamePicture{candidate.number, candidate.pending ? candidate.name : nameOf(table_, candidate.number)};
    }
    return std::nullopt;
}

// Noted pictures join the end of their size's bucket, so stored records of that size are found
// before them.
void DuplicatePictures::note(std::span<const std::uint8_t> picture, int number, std::string name,
                             std::function<catalogue::SharedBytes()> readAgain) {
    if (picture.empty()) return;
    // Its pieces are taken while it is in memory; its hash waits, like a stored picture's, until
    // another's pieces match them, and then reads it again.
    bySize_[picture.size()].push_back(
        {number, std::move(name), std::move(readAgain), tools::sampleOf(picture), std::nullopt});
}

std::vector<std::vector<int>> duplicateGroups(CatalogueTable& table) {
    std::unordered_map<std::uint64_t, std::vector<int>> bySize;
    const int records = table.ClientDataSet1.recordCount();
    for (int number = 1; number <= records; ++number) {
        if (const std::uint64_t size = pictureSize(table, number); size > 0) bySize[size].push_back(number);
    }
    // Each step splits the records left by the one before, and only parts of two or more go on.
    const auto splitBy = [](const std::vector<int>& numbers, auto keyOf) {
        // An ordered map takes both key types, since a byte vector can be compared but has no
        // standard hash. Numbers keep their ascending order within each part.
        std::map<decltype(keyOf(0)), std::vector<int>> parts;
        for (const int number : numbers) parts[keyOf(number)].push_back(number);
        std::vector<std::vector<int>> shared;
        for (auto& [key, part] : parts) {
            if (part.size() > 1) shared.push_back(std::move(part));
        }
        return shared;
    };
    std::vector<std::vector<int>> groups;
    for (const auto& [size, numbers] : bySize) {
        if (numbers.size() < 2) continue;
        for (const std::vector<int>& sameSample :
             splitBy(numbers, [&](int number) { return sampleOf(table, number); })) {
            // One picture held at a time for the hashes; two for the comparisons that confirm them.
            for (const std::vector<int>& sameHash :
                 splitBy(sameSample, [&](int number) { return hashOfBytes(pictureOf(table, number).bytes()); })) {
                // Separates pictures that merely share a hash, comparing each with the first
                // member of every group so far. If 3, 7 and 9 share a hash but only 3 and 9 are
                // equal, this ends as {3, 9} and {7}, and {7} is dropped below.
                std::vector<std::vector<int>> same;
                for (const int number : sameHash) {
                    const catalogue::SharedBytes picture = pictureOf(table, number);
                    const auto group = std::ranges::find_if(same, [&](const std::vector<int>& candidates) {
                        return equalBytes(pictureOf(table, candidates.front()).bytes(), picture.bytes());
                    });
                    if (group == same.end()) {
                        same.push_back({number});
                    } else {
                        group->push_back(number);
                    }
                }
                for (std::vector<int>& group : same) {
                    if (group.size() > 1) groups.push_back(std::move(group));
                }
            }
        }
    }
    // The groups arrive in the order of the size table and the hash keys, not of the records. Each
    // has at least two numbers, so front() exists and is its lowest.
    std::ranges::sort(groups, {}, [](const std::vector<int>& group) { return group.front(); });
    return groups;
}

}  // namespace tools
