#include "Duplicates.h"

#include <algorithm>
#include <functional>
#include <string_view>
#include <utility>

#include "CatalogueTable.h"
#include "catalogue/SharedBytes.h"
#include "catalogue/TClientDataSet.h"

namespace tools {
namespace {

// Records are read through a row scope: the table's current record and its events stay as they are.
catalogue::SharedBytes pictureOf(CatalogueTable& table, int number) {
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

std::size_t hashOfBytes(std::span<const std::uint8_t> bytes) {
    return std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

bool equalBytes(std::span<const std::uint8_t> first, std::span<const std::uint8_t> second) {
    return std::ranges::equal(first, second);
}

}  // namespace

DuplicatePictures::DuplicatePictures(CatalogueTable& table) : table_(table) {
    const int records = table.ClientDataSet1.recordCount();
    for (int number = 1; number <= records; ++number) {
        if (const std::uint64_t size = pictureSize(table, number); size > 0)
            bySize_[size].push_back({number, {}, {}, std::nullopt});
    }
}

std::size_t DuplicatePictures::hashOf(Candidate& candidate) {
    if (!candidate.hash) {
        candidate.hash = candidate.pending.empty() ? hashOfBytes(pictureOf(table_, candidate.number).bytes())
                                                   : hashOfBytes(candidate.pending);
    }
    return *candidate.hash;
}

bool DuplicatePictures::sameBytes(const Candidate& candidate, std::span<const std::uint8_t> picture) {
    if (!candidate.pending.empty()) return equalBytes(candidate.pending, picture);
    return equalBytes(pictureOf(table_, candidate.number).bytes(), picture);
}

std::optional<SamePicture> DuplicatePictures::find(std::span<const std::uint8_t> picture) {
    if (picture.empty()) return std::nullopt;
    const auto sameSize = bySize_.find(picture.size());
    if (sameSize == bySize_.end()) return std::nullopt;
    const std::size_t hash = hashOfBytes(picture);
    for (Candidate& candidate : sameSize->second) {
        if (hashOf(candidate) != hash || !sameBytes(candidate, picture)) continue;
        return SamePicture{candidate.number,
                           candidate.pending.empty() ? nameOf(table_, candidate.number) : candidate.name};
    }
    return std::nullopt;
}

void DuplicatePictures::note(std::span<const std::uint8_t> picture, int number, std::string name) {
    if (picture.empty()) return;
    // Its hash waits, like a stored picture's, until another of its size comes.
    bySize_[picture.size()].push_back({number, std::move(name), picture, std::nullopt});
}

std::vector<std::vector<int>> duplicateGroups(CatalogueTable& table) {
    std::unordered_map<std::uint64_t, std::vector<int>> bySize;
    const int records = table.ClientDataSet1.recordCount();
    for (int number = 1; number <= records; ++number) {
        if (const std::uint64_t size = pictureSize(table, number); size > 0) bySize[size].push_back(number);
    }
    std::vector<std::vector<int>> groups;
    for (const auto& [size, numbers] : bySize) {
        if (numbers.size() < 2) continue;
        // One picture held at a time for the hashes; two for the comparisons that confirm them.
        std::unordered_map<std::size_t, std::vector<int>> byHash;
        for (const int number : numbers) byHash[hashOfBytes(pictureOf(table, number).bytes())].push_back(number);
        for (const auto& [hash, sameHash] : byHash) {
            if (sameHash.size() < 2) continue;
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
    std::ranges::sort(groups, {}, [](const std::vector<int>& group) { return group.front(); });
    return groups;
}

}  // namespace tools
