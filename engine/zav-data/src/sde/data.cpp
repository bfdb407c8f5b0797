/*
 * Turns raw file bytes into verified FlatBuffers roots and answers lookups by id and by name on
 * them. Opening the static data fills the attribute and effect position tables at once; the type
 * table, the folded name indexes and the mutaplasmid and subsystem maps are filled inside const
 * methods by the first call that needs them, so even a lookup may write to the object. Both sides
 * of a name comparison must have gone through the same folding, or the binary searches miss.
 * EngineData takes the static data first and then a name table of the same build. Rows handed out
 * as pointers lie inside the owned bytes and die with their owner.
 */
#include "sde/data.hpp"

#include <algorithm>
#include <limits>

#include "fold.hpp"

namespace zav_data {
namespace {

// FlatBuffers addresses a buffer with 32-bit offsets, some of them signed, so a file of 2^31 bytes
// or more is refused before the verifier sees it.
constexpr std::size_t kMaxBufferSize = std::size_t{1} << 31;
// The verifier gives up on a buffer nested deeper than 64 or holding more than a million tables,
// so data that outgrows either limit fails to open just like a damaged file.
constexpr flatbuffers::uoffset_t kMaxDepth = 64;
constexpr flatbuffers::uoffset_t kMaxTables = 1000000;

// Gives null on failure so that each caller words its own error. The root points into the storage
// of `bytes`, which has to outlive it.
template <typename Root>
const Root* verified_root(const Bytes& bytes) {
    // Anything shorter than one offset cannot even hold the position of the root table.
    if (bytes.size() >= kMaxBufferSize || bytes.size() < sizeof(flatbuffers::uoffset_t)) return nullptr;
    flatbuffers::Verifier verifier(bytes.data(), bytes.size(), kMaxDepth, kMaxTables);
    // The identifier is not checked: a file is what its tables say it is.
    if (!verifier.VerifyBuffer<Root>(nullptr)) return nullptr;
    return flatbuffers::GetRoot<Root>(bytes.data());
}

// Lower-bound search that needs the rows in ascending id order. For ids 10, 20, 30 and the wanted
// 20, hi drops to 1, then lo rises to 1, and row 1 matches. Among equal ids the first row is
// found.
template <typename Row>
const Row* binary_search_by_id(const flatbuffers::Vector<flatbuffers::Offset<Row>>* rows, std::int32_t id) {
    if (rows == nullptr) return nullptr;
    std::size_t lo = 0, hi = rows->size();
    while (lo < hi) {
        std::size_t mid = lo + (hi - lo) / 2;
        std::int32_t mid_id = rows->Get(static_cast<flatbuffers::uoffset_t>(mid))->id();
        if (mid_id < id) lo = mid + 1;
        else hi = mid;
    }
    // An id above all others leaves lo one past the end, where Get must not be called.
    if (lo == rows->size()) return nullptr;
    const Row* row = rows->Get(static_cast<flatbuffers::uoffset_t>(lo));
    return row->id() == id ? row : nullptr;
}

// One slot per id between the smallest and the largest: the row's position, or -1.
template <typename Row>
void build_positions(const flatbuffers::Vector<flatbuffers::Offset<Row>>* rows, std::int32_t& min_id,
                     std::vector<std::int32_t>& positions) {
    min_id = 0;
    positions.clear();
    if (rows == nullptr || rows->size() == 0) return;
    // Computed in 64 bits, because the distance between two 32-bit ids may not fit in 32. Ids 3, 5
    // and 9 give seven slots with 0, 2 and 6 filled. Rows may come in any order, the last of two
    // equal ids wins, and memory grows with the span of ids, not with the row count.
    std::int64_t lo = std::numeric_limits<std::int64_t>::max(), hi = std::numeric_limits<std::int64_t>::min();
    for (const Row* row : *rows) {
        lo = std::min<std::int64_t>(lo, row->id());
        hi = std::max<std::int64_t>(hi, row->id());
    }
    min_id = static_cast<std::int32_t>(lo);
    positions.assign(static_cast<std::size_t>(hi - lo + 1), -1);
    for (flatbuffers::uoffset_t i = 0; i < rows->size(); ++i)
        positions[static_cast<std::size_t>(rows->Get(i)->id() - lo)] = static_cast<std::int32_t>(i);
}

// Returns -1 for an id outside the table, which covers an empty table too, since its count is 0.
std::int64_t slot_of(std::int32_t id, std::int32_t min_id, std::size_t count) {
    std::int64_t slot = std::int64_t{id} - min_id;
    return (slot < 0 || slot >= static_cast<std::int64_t>(count)) ? -1 : slot;
}

// A missing string reads as an empty one. The view points into the file's bytes and copies
// nothing.
std::string_view view(const flatbuffers::String* s) {
    return s == nullptr ? std::string_view{} : std::string_view(s->c_str(), s->size());
}

}  // namespace

std::unique_ptr<Sde> Sde::open(Bytes bytes) {
    std::unique_ptr<Sde> sde(new Sde());
    // The bytes move into the object before they are verified, so that root_ points into storage
    // the object owns.
    sde->bytes_ = std::move(bytes);
    sde->root_ = verified_root<fb::SdeFile>(sde->bytes_);
    if (sde->root_ == nullptr) throw Error("not a valid SDE file");
    // Fields may be read only now: on an unverified buffer the accessors could follow offsets out
    // of bounds.
    if (sde->root_->major_version() < kMinMajorVersion)
        throw Error("SDE is major version " + std::to_string(sde->root_->major_version()) + " but at least " +
                    std::to_string(kMinMajorVersion) + " is needed");
    if (const auto* attributes = sde->root_->dogma_attributes()) {
        sde->attribute_ids_.reserve(attributes->size());
        // Exact spelling is the key here, without folding; if two rows share a name, the later id
        // replaces the earlier.
        for (const fb::DogmaAttribute* a : *attributes) sde->attribute_ids_[std::string(view(a->name()))] = a->id();
    }
    build_positions(sde->root_->dogma_attributes(), sde->min_attribute_id_, sde->attribute_positions_);
    build_positions(sde->root_->dogma_effects(), sde->min_effect_id_, sde->effect_positions_);
    return sde;
}

// A calculation looks up every skill and item by id, hundreds of times: ids from the smallest up to four
// slots per type are read from a table made at the first lookup; the few far-out ids are searched for.
const fb::Type* Sde::type_by_id(std::int32_t id) const {
    const auto* types = root_->types();
    if (!type_positions_built_) {
        type_positions_built_ = true;
        if (types != nullptr && types->size() > 0) {
            // Rows are in ascending id order, so the first one holds the smallest id.
            min_type_id_ = types->Get(0)->id();
            // Three types starting at id 10 give 12 slots, which cover ids 10 to 21; higher ids
            // stay out of the table.
            const std::int64_t span = std::int64_t{4} * types->size();
            type_positions_.assign(static_cast<std::size_t>(span), -1);
            for (flatbuffers::uoffset_t i = 0; i < types->size(); ++i) {
                const std::int64_t slot = std::int64_t{types->Get(i)->id()} - min_type_id_;
                // Ascending order means that the rows after this one lie even further out.
                if (slot >= span) break;
                auto& position = type_positions_[static_cast<std::size_t>(slot)];
                // The first of several equal ids is kept, the same one the binary search would
                // find.
                if (position < 0) position = static_cast<std::int32_t>(i);
            }
        }
    }
    const std::int64_t slot = slot_of(id, min_type_id_, type_positions_.size());
    if (slot >= 0) {
        const std::int32_t position = type_positions_[static_cast<std::size_t>(slot)];
        // Inside the table an empty slot is a final answer, so no search follows.
        return position < 0 ? nullptr : types->Get(static_cast<flatbuffers::uoffset_t>(position));
    }
    return binary_search_by_id(types, id);
}

const fb::DogmaAttribute* Sde::attribute_by_id(std::int32_t id) const {
    // A slot of 0 or more implies a filled table, and that is built only from a non-empty list, so
    // the row list below is not null.
    std::int64_t slot = slot_of(id, min_attribute_id_, attribute_positions_.size());
    if (slot < 0 || attribute_positions_[slot] < 0) return nullptr;
    return root_->dogma_attributes()->Get(static_cast<flatbuffers::uoffset_t>(attribute_positions_[slot]));
}

const fb::DogmaEffect* Sde::effect_by_id(std::int32_t id) const {
    std::int64_t slot = slot_of(id, min_effect_id_, effect_positions_.size());
    if (slot < 0 || effect_positions_[slot] < 0) return nullptr;
    return root_->dogma_effects()->Get(static_cast<flatbuffers::uoffset_t>(effect_positions_[slot]));
}

const fb::Mutaplasmid* Sde::mutaplasmid_by_id(std::int32_t id) const {
    return binary_search_by_id(root_->mutaplasmids(), id);
}

const fb::DbuffCollection* Sde::buff_collection_by_id(std::int32_t id) const {
    return binary_search_by_id(root_->dbuff_collections(), id);
}

std::optional<std::int32_t> Sde::attribute_id_by_name(std::string_view exact_name) const {
    auto it = attribute_ids_.find(std::string(exact_name));
    if (it == attribute_ids_.end()) return std::nullopt;
    return it->second;
}

// Key: the folded name, then published before unpublished, then file order (the sort is stable).
template <typename Rows>
std::unique_ptr<Sde::NameIndex> Sde::build_name_index(const Rows* rows) {
    // No rows give an empty index rather than null, so the caller's "not built yet" test does not
    // trigger again on the next lookup.
    auto index = std::make_unique<NameIndex>();
    if (rows == nullptr) return index;
    struct Keyed {
        NameIndex::Entry entry;
        bool unpublished;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(rows->size());
    index->folded.reserve(rows->size() * 24);
    for (const auto* row : *rows) {
        // Entries keep offsets, not views, because the shared buffer may be reallocated while it
        // still grows.
        auto offset = static_cast<std::uint32_t>(index->folded.size());
        fold_into(index->folded, view(row->name()));
        keyed.push_back({{offset, static_cast<std::uint32_t>(index->folded.size() - offset), row->id()}, !row->published()});
    }
    // Taken after the last append, when the buffer no longer moves.
    std::string_view all(index->folded);
    std::stable_sort(keyed.begin(), keyed.end(), [&](const Keyed& x, const Keyed& y) {
        int c = all.substr(x.entry.offset, x.entry.length).compare(all.substr(y.entry.offset, y.entry.length));
        if (c != 0) return c < 0;
        // False sorts before true, so published rows lead their equals and the lower bound in
        // search_name_index lands on one of them if there is any.
        return x.unpublished < y.unpublished;
    });
    index->entries.reserve(keyed.size());
    for (const auto& k : keyed) index->entries.push_back(k.entry);
    return index;
}

std::optional<std::int32_t> Sde::search_name_index(const NameIndex& index, std::string_view name) {
    std::string key = fold(name);
    auto it = std::lower_bound(index.entries.begin(), index.entries.end(), key,
                               [&](const NameIndex::Entry& e, const std::string& k) { return index.name(e) < k; });
    if (it != index.entries.end() && index.name(*it) == key) return it->id;
    return std::nullopt;
}

// The static data's own names win; the name table is asked only when they have no match. Its list
// must already be folded and in byte order, because only the key is folded here.
std::optional<std::int32_t> Sde::type_by_name(std::string_view name, const NameTable* names) const {
    if (!type_names_) type_names_ = build_name_index(root_->types());
    if (auto id = search_name_index(*type_names_, name)) return id;
    if (names == nullptr) return std::nullopt;

    const auto* list = names->file().names();
    const auto* ids = names->file().type_ids();
    if (list == nullptr) return std::nullopt;
    std::string key = fold(name);
    std::size_t lo = 0, hi = list->size();
    while (lo < hi) {
        std::size_t mid = lo + (hi - lo) / 2;
        if (view(list->Get(static_cast<flatbuffers::uoffset_t>(mid))) < key) lo = mid + 1;
        else hi = mid;
    }
    // Several types can share a name. The first published match is returned; failing that, the
    // first match of all, even if its type is unknown. Matches 5 (unpublished) and 8 (published)
    // give 8.
    std::optional<std::int32_t> first;
    for (std::size_t i = lo; i < list->size() && i < ids->size(); ++i) {
        if (view(list->Get(static_cast<flatbuffers::uoffset_t>(i))) != key) break;
        std::int32_t id = ids->Get(static_cast<flatbuffers::uoffset_t>(i));
        if (!first) first = id;
        const fb::Type* t = type_by_id(id);
        if (t != nullptr && t->published()) return id;
    }
    return first;
}

std::optional<std::int32_t> Sde::attribute_by_name(std::string_view name) const {
    if (!attribute_names_) attribute_names_ = build_name_index(root_->dogma_attributes());
    return search_name_index(*attribute_names_, name);
}

// The reference points into the cached map or to a shared empty list, so it stays good as long as
// the Sde lives.
const std::vector<std::int32_t>& Sde::mutaplasmids_for_type(std::int32_t type_id) const {
    static const std::vector<std::int32_t> kNone;
    if (!mutaplasmids_by_type_) {
        auto index = std::make_unique<std::unordered_map<std::int32_t, std::vector<std::int32_t>>>();
        if (const auto* mutaplasmids = root_->mutaplasmids()) {
            for (const fb::Mutaplasmid* m : *mutaplasmids) {
                if (m->mappings() == nullptr) continue;
                for (const fb::MutaplasmidMapping* mapping : *m->mappings()) {
                    if (mapping->applicable_type_ids() == nullptr) continue;
                    for (std::int32_t applicable : *mapping->applicable_type_ids()) {
                        auto& list = (*index)[applicable];
                        // The ids of one mutaplasmid are added in one go, so a look at the last
                        // entry is enough to list it once per type.
                        if (list.empty() || list.back() != m->id()) list.push_back(m->id());
                    }
                }
            }
        }
        mutaplasmids_by_type_ = std::move(index);
    }
    auto it = mutaplasmids_by_type_->find(type_id);
    return it == mutaplasmids_by_type_->end() ? kNone : it->second;
}

std::size_t Sde::subsystem_groups_for_hull(std::int32_t hull_type_id) const {
    constexpr std::int32_t kSubsystemCategory = 32;
    if (!subsystem_groups_by_hull_) {
        auto index = std::make_unique<std::unordered_map<std::int32_t, std::vector<std::int32_t>>>();
        auto fits_to = attribute_id_by_name("fitsToShipType");
        if (fits_to && root_->types() != nullptr) {
            for (const fb::Type* t : *root_->types()) {
                if (t->category_id() != kSubsystemCategory || !t->published() || t->dogma_attributes() == nullptr) continue;
                for (const auto* a : *t->dogma_attributes()) {
                    if (a->attribute_id() != *fits_to) continue;
                    double hull = a->value();
                    // Written as a negated test so that NaN fails it too; a cast of a value
                    // outside the 32-bit range would be undefined.
                    if (!(hull >= -2147483648.0 && hull <= 2147483647.0)) break;
                    auto& groups = (*index)[static_cast<std::int32_t>(hull)];
                    // Groups are kept distinct, since the answer is their number: subsystems in
                    // groups 1, 1, 2 and 3 count as three.
                    if (std::find(groups.begin(), groups.end(), t->group_id()) == groups.end()) groups.push_back(t->group_id());
                    break;
                }
            }
        }
        subsystem_groups_by_hull_ = std::move(index);
    }
    auto it = subsystem_groups_by_hull_->find(hull_type_id);
    return it == subsystem_groups_by_hull_->end() ? 0 : it->second.size();
}

std::unique_ptr<NameTable> NameTable::open(Bytes bytes, const Sde& sde) {
    std::unique_ptr<NameTable> table(new NameTable());
    table->bytes_ = std::move(bytes);
    table->root_ = verified_root<fb::NamesFile>(table->bytes_);
    if (table->root_ == nullptr) throw Error("not a valid names file");
    // The name table refers to types by id, so it is accepted only beside static data of the same
    // build.
    if (table->root_->build_number() != sde.build_number())
        throw Error("SDE is build " + std::to_string(sde.build_number()) + " but the names are build " +
                    std::to_string(table->root_->build_number()));
    return table;
}

std::uint32_t EngineData::load_sde(Bytes bytes) {
    if (sde_) throw Error("SDE is already loaded");
    // Opened into a local first: if this throws, sde_ stays empty and another load can be tried.
    auto sde = Sde::open(std::move(bytes));
    sde_ = std::move(sde);
    return sde_->build_number();
}

std::uint32_t EngineData::load_names(Bytes bytes) {
    if (!sde_) throw Error(kSdeNotLoaded);
    if (names_) throw Error("names are already loaded");
    names_ = NameTable::open(std::move(bytes), *sde_);
    return names_->build_number();
}

const Sde& EngineData::sde() const {
    if (!sde_) throw Error(kSdeNotLoaded);
    return *sde_;
}

const NameTable* EngineData::names() const {
    if (names_ && sde_ && names_->build_number() != sde_->build_number())
        throw Error("SDE is build " + std::to_string(sde_->build_number()) + " but the names are build " +
                    std::to_string(names_->build_number()));
    return names_.get();
}

EngineData& engine_data() {
    static EngineData data;
    return data;
}

}  // namespace zav_data
