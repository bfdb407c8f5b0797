#pragma once
// The engine's static data ("sde.dat") and name table ("names.dat"): verified once, read in place through
// the FlatBuffers accessors, with position tables for the lookups the calculation makes per modifier and
// indexes for the name lookups built when a text importer first asks.
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "eve_generated.h"
#include "names_generated.h"

namespace zav_data {

// The one failure the engine reports: an English text, rejected to the page as it stands.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr std::uint32_t kMinMajorVersion = 12;
inline constexpr const char* kSdeNotLoaded = "SDE is not loaded; call load_sde() first";

class NameTable;

// An engine file's bytes, owned: a vector, or a block its loader fills itself. A block is not cleared when
// made, since the loader writes every byte: in WebAssembly, clearing the ten-megabyte data file first cost
// more than verifying it.
class Bytes {
public:
    Bytes() = default;
    explicit Bytes(std::vector<std::uint8_t> bytes) : vector_(std::move(bytes)) {}
    static Bytes uninitialized(std::size_t size) {
        Bytes b;
        b.block_.reset(new std::uint8_t[size]);
        b.block_size_ = size;
        return b;
    }

    std::uint8_t* data() { return block_ ? block_.get() : vector_.data(); }
    const std::uint8_t* data() const { return block_ ? block_.get() : vector_.data(); }
    std::size_t size() const { return block_ ? block_size_ : vector_.size(); }

private:
    std::vector<std::uint8_t> vector_;
    std::unique_ptr<std::uint8_t[]> block_;
    std::size_t block_size_ = 0;
};

class Sde {
public:
    // Verifies and indexes the bytes; throws Error with the text of the failed check.
    static std::unique_ptr<Sde> open(Bytes bytes);
    static std::unique_ptr<Sde> open(std::vector<std::uint8_t> bytes) { return open(Bytes(std::move(bytes))); }

    const fb::SdeFile& file() const { return *root_; }
    std::uint32_t build_number() const { return root_->build_number(); }

    const fb::Type* type_by_id(std::int32_t id) const;
    const fb::DogmaAttribute* attribute_by_id(std::int32_t id) const;
    const fb::DogmaEffect* effect_by_id(std::int32_t id) const;
    const fb::Mutaplasmid* mutaplasmid_by_id(std::int32_t id) const;
    const fb::DbuffCollection* buff_collection_by_id(std::int32_t id) const;
    std::optional<std::int32_t> attribute_id_by_name(std::string_view exact_name) const;

    // Case-insensitive; falls back on the names of every client language when `names` is given.
    std::optional<std::int32_t> type_by_name(std::string_view name, const NameTable* names) const;
    std::optional<std::int32_t> attribute_by_name(std::string_view name) const;
    const std::vector<std::int32_t>& mutaplasmids_for_type(std::int32_t type_id) const;
    // How many subsystem groups the data offers a hull (published subsystems whose fitsToShipType names it):
    // the subsystems it can hold at once, whatever its maxSubSystems says.
    std::size_t subsystem_groups_for_hull(std::int32_t hull_type_id) const;

private:
    // Folded names in one buffer, entries sorted by (folded name, unpublished, file order).
    struct NameIndex {
        struct Entry {
            std::uint32_t offset, length;
            std::int32_t id;
        };
        std::string folded;
        std::vector<Entry> entries;
        std::string_view name(const Entry& e) const { return std::string_view(folded).substr(e.offset, e.length); }
    };

    Sde() = default;
    template <typename Rows>
    static std::unique_ptr<NameIndex> build_name_index(const Rows* rows);
    static std::optional<std::int32_t> search_name_index(const NameIndex& index, std::string_view name);

    Bytes bytes_;
    const fb::SdeFile* root_ = nullptr;
    std::unordered_map<std::string, std::int32_t> attribute_ids_;
    std::int32_t min_attribute_id_ = 0;
    std::vector<std::int32_t> attribute_positions_;  // -1: no attribute has this id
    std::int32_t min_effect_id_ = 0;
    std::vector<std::int32_t> effect_positions_;

    // Built at first use; the engine runs on one thread.
    mutable bool type_positions_built_ = false;
    mutable std::int32_t min_type_id_ = 0;
    mutable std::vector<std::int32_t> type_positions_;  // the dense run of ids from the smallest; -1: no type
    mutable std::unique_ptr<NameIndex> type_names_;
    mutable std::unique_ptr<NameIndex> attribute_names_;
    mutable std::unique_ptr<std::unordered_map<std::int32_t, std::vector<std::int32_t>>> mutaplasmids_by_type_;
    mutable std::unique_ptr<std::unordered_map<std::int32_t, std::vector<std::int32_t>>> subsystem_groups_by_hull_;
};

class NameTable {
public:
    static std::unique_ptr<NameTable> open(Bytes bytes, const Sde& sde);
    static std::unique_ptr<NameTable> open(std::vector<std::uint8_t> bytes, const Sde& sde) {
        return open(Bytes(std::move(bytes)), sde);
    }

    const fb::NamesFile& file() const { return *root_; }
    std::uint32_t build_number() const { return root_->build_number(); }

private:
    NameTable() = default;
    Bytes bytes_;
    const fb::NamesFile* root_ = nullptr;
};

// The write-once pair the exports share: static data first, then, when a text importer needs them, names.
class EngineData {
public:
    std::uint32_t load_sde(Bytes bytes);
    std::uint32_t load_names(Bytes bytes);
    std::uint32_t load_sde(std::vector<std::uint8_t> bytes) { return load_sde(Bytes(std::move(bytes))); }
    std::uint32_t load_names(std::vector<std::uint8_t> bytes) { return load_names(Bytes(std::move(bytes))); }

    bool sde_loaded() const { return sde_ != nullptr; }
    const Sde& sde() const;           // throws kSdeNotLoaded
    const NameTable* names() const;  // none before load_names

private:
    std::unique_ptr<Sde> sde_;
    std::unique_ptr<NameTable> names_;
};

// The process-wide data of the exports.
EngineData& engine_data();

}  // namespace zav_data
