/*
 * Checks the engine's binary data from writing to lookup: the writer's output, the loading rules
 * of EngineData, and the searches by id and name. Most tests create a WrittenFiles, which builds
 * both data files in a temporary folder from fixture SQL and removes them at the end of the test.
 * They then either open the bytes directly with Sde::open or load them into an EngineData, which
 * takes the SDE first and the names second. The last test instead reads files that must already be
 * in the folder given by ORVELLE_FIXTURE_DATAS.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <set>

#include "fold.hpp"
#include "sde/data.hpp"
#include "engine_fixture_files.hpp"

namespace fs = std::filesystem;
using zav_data::EngineData;
using zav_data::Error;
using zav_data::fold;

namespace {

// A file that cannot be opened gives an empty vector and no error here, so the problem shows up
// only when the bytes are loaded.
std::vector<std::uint8_t> read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A fresh folder with the engine files written from the hand-made fixture database.
struct WrittenFiles {
    fs::path dir;
    WrittenFiles() {
        // Process id and test name together keep tests that run at the same time in separate
        // folders. The object must be created inside a running test, because current_test_info()
        // is null outside one.
        dir = fs::temp_directory_path() / ("zav-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears leftovers of an earlier run that ended without its destructor and happened to
        // have the same process id; the fixture SQL would otherwise run against an existing
        // database.
        fs::remove_all(dir);
        // An ASSERT cannot be used in a constructor, so a failure is recorded here and the test
        // carries on with whatever files exist.
        EXPECT_EQ(engine_fixture::write_engine_files(dir, {"engine-input.sql"}), "");
    }
    ~WrittenFiles() { fs::remove_all(dir); }
    std::vector<std::uint8_t> sde() const { return read_bytes(dir / "sde.dat"); }
    std::vector<std::uint8_t> names() const { return read_bytes(dir / "names.dat"); }
};

// Returns the loader's message, or an empty string when loading succeeds. The bytes are taken by
// value, so a test can pass the same vector again after the move.
std::string load_error(EngineData& data, std::vector<std::uint8_t> bytes, bool names = false) {
    try {
        if (names) data.load_names(std::move(bytes));
        else data.load_sde(std::move(bytes));
    } catch (const Error& e) {
        return e.what();
    }
    return "";
}

}  // namespace

TEST(NameFolding, FoldsCaseOneCharacterAtATime) {
    struct Case { std::string in, out; };
    const Case kCases[] = {
        {"Small Shield Extender II", "small shield extender ii"},
        {"ΣΑΣ", "σασ"},                // capital sigma
        {"σς", "σσ"},                  // final sigma folds onto small sigma
        {"Straße", "straße"},          // sharp s stays one character
        {"İstanbul", "İstanbul"},      // dotted capital I: two characters in lower case, so it stays
        {"ＡＢＣ", "ａｂｃ"},           // full-width letters keep their width
        {"РИФТЕР", "рифтер"},
        {"裂谷级", "裂谷级"},
        {"ſ", "s"},
        {"MiXeD ĈaSe", "mixed ĉase"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(fold(c.in), c.out);
    }
    // The comparison folds both sides and is three-way: "abc" is a prefix of "abcd" and therefore
    // sorts before it. The second check pairs capital sigma with final sigma, which meet in the
    // same small letter.
    EXPECT_EQ(zav_data::compare_folded("abc", "ABCD"), -1);
    EXPECT_EQ(zav_data::compare_folded("Σ", "ς"), 0);
}

TEST(EngineWriter, WritesSortedMergedRowsAndTheSameBytesTwice) {
    WrittenFiles files;
    auto first = files.sde();
    auto first_names = files.names();
    // Runs the writer again on the database that the fixture left in the folder, replacing both
    // files. The first bytes therefore have to be read before this call.
    zav_write::write_engine_files(files.dir / "input.sqlite", ZAV_TABLES, files.dir);
    EXPECT_EQ(files.sde(), first);
    EXPECT_EQ(files.names(), first_names);

    auto sde = zav_data::Sde::open(first);
    EXPECT_EQ(sde->build_number(), 4242u);
    EXPECT_GE(sde->file().major_version(), 12u);
    EXPECT_EQ(sde->file().release_date()->str(), "2024-06-18T00:00:00Z");
    for (auto* list : {sde->file().types()}) {
        // Comparing neighbours with a strict less-than rules out duplicate ids as well as wrong
        // order.
        for (flatbuffers::uoffset_t i = 1; i < list->size(); ++i) EXPECT_LT(list->Get(i - 1)->id(), list->Get(i)->id());
    }
    const auto* attrs = sde->file().dogma_attributes();
    for (flatbuffers::uoffset_t i = 1; i < attrs->size(); ++i) EXPECT_LT(attrs->Get(i - 1)->id(), attrs->Get(i)->id());
    // Derived attributes have negative ids, so the lowest of them comes first in the sorted table.
    EXPECT_EQ(attrs->Get(0)->id(), -72);
    // The table has to be present even with no rows: a missing vector would be a null pointer
    // here, not a size of zero.
    EXPECT_EQ(sde->file().mutaplasmids()->size(), 0u);

    // A hull lists its derived effects; the online effect carries our resource sums.
    const auto* rifter = sde->type_by_id(587);
    ASSERT_NE(rifter, nullptr);
    std::set<int> effects;
    for (const auto* e : *rifter->dogma_effects()) effects.insert(e->effect_id());
    EXPECT_TRUE(effects.count(-1));
    EXPECT_TRUE(effects.count(-9));
    const auto* online = sde->effect_by_id(16);
    ASSERT_NE(online, nullptr);
    ASSERT_EQ(online->modifiers()->size(), 2u);
    EXPECT_EQ(online->modifiers()->Get(0)->modified_attribute_id(), 49);
    EXPECT_EQ(online->modifiers()->Get(0)->modifying_attribute_id(), 50);
    // The afterburner keeps the export's modifier first and gains ours after it.
    EXPECT_EQ(sde->effect_by_id(6731)->modifiers()->Get(0)->modified_attribute_id(), 4);
    // One modifier from the export plus three added ones make four.
    EXPECT_EQ(sde->effect_by_id(6731)->modifiers()->size(), 4u);

    // Effect -1: alignTime × agility × mass / thousand / thousand.
    const auto* align = sde->effect_by_id(-1);
    ASSERT_NE(align, nullptr);
    // The modifiers follow the order of the formula: operation 4 multiplies and operation 5
    // divides. Attribute -54 has the default 1000, so dividing by it twice takes out a factor of
    // 1,000,000.
    ASSERT_EQ(align->modifiers()->size(), 4u);
    EXPECT_EQ(align->modifiers()->Get(0)->operation(), 4);
    EXPECT_EQ(align->modifiers()->Get(0)->modifying_attribute_id(), 70);
    EXPECT_EQ(align->modifiers()->Get(3)->operation(), 5);
    EXPECT_EQ(align->modifiers()->Get(3)->modifying_attribute_id(), -54);

    // Modes: named after the hull and a space, ascending id; "Confessorium" is not one.
    const auto* confessor = sde->type_by_id(34317);
    ASSERT_NE(confessor->mode_type_ids(), nullptr);
    // Copied into plain vectors so that one comparison covers count, values and order.
    EXPECT_EQ(std::vector<int>(confessor->mode_type_ids()->begin(), confessor->mode_type_ids()->end()),
              (std::vector<int>{34319, 34321}));
}

TEST(EngineWriter, DerivedTablesAreConsistent) {
    // Ids -1 to -72 with the one gap at -65, each name once; every modifier's attribute resolves (the writer
    // fails otherwise) and every derived effect has a rule or an ordinary effect behind it.
    WrittenFiles files;
    auto sde = zav_data::Sde::open(files.sde());
    std::set<std::string> names;
    for (int id = -72; id <= -1; ++id) {
        SCOPED_TRACE(id);
        const auto* a = sde->attribute_by_id(id);
        if (id == -65) {
            EXPECT_EQ(a, nullptr);
            continue;
        }
        ASSERT_NE(a, nullptr);
        EXPECT_TRUE(a->stackable());
        // insert reports false for a name already in the set, so this fails at the id that repeats
        // it.
        EXPECT_TRUE(names.insert(a->name()->str()).second);
    }
    // From -72 to -1 there are 72 ids, and the gap at -65 leaves 71.
    EXPECT_EQ(names.size(), 71u);
    for (const auto* e : *sde->file().dogma_effects()) {
        // Ids from 0 up come from the export and are not held to these rules; a derived effect
        // must have at least one modifier.
        if (e->id() >= 0) continue;
        SCOPED_TRACE(e->name()->str());
        ASSERT_NE(e->modifiers(), nullptr);
        EXPECT_GT(e->modifiers()->size(), 0u);
        for (const auto* m : *e->modifiers()) {
            EXPECT_NE(sde->attribute_by_id(m->modified_attribute_id()), nullptr);
            EXPECT_NE(sde->attribute_by_id(m->modifying_attribute_id()), nullptr);
        }
    }
    struct Default { int id; double value; };
    const Default kDefaults[] = {{-1, 1.3862943649291992}, {-54, 1000}, {-71, 1000000}, {-72, 100}, {-23, 1}, {-17, 0.25}};
    for (const auto& d : kDefaults) {
        SCOPED_TRACE(d.id);
        // The expected double is rounded to float before comparing, so the stored default need not
        // hold more than single precision.
        EXPECT_EQ(sde->attribute_by_id(d.id)->default_value(), static_cast<float>(d.value));
    }
    // The upper limit of -70 is itself an attribute, -71, whose default is the 1000000 in the
    // table above.
    EXPECT_EQ(sde->attribute_by_id(-70)->max_attribute_id(), -71);
}

TEST(EngineData, LoadsAndRejectsInThePartsOrder) {
    WrittenFiles files;
    auto bytes = files.sde();

    EngineData data;
    // Names are refused until the SDE is present, because their build number has to be compared
    // with it.
    EXPECT_EQ(load_error(data, files.names(), true), "SDE is not loaded; call load_sde() first");
    // One missing byte at the end is enough for the file to be refused. Both failed attempts must
    // leave the object unloaded, or the correct load that follows would be turned away as a second
    // one.
    auto cut = bytes;
    cut.pop_back();
    EXPECT_EQ(load_error(data, cut), "not a valid SDE file");
    EXPECT_EQ(load_error(data, {1, 2, 3}), "not a valid SDE file");
    EXPECT_EQ(data.load_sde(bytes), 4242u);
    EXPECT_EQ(load_error(data, bytes), "SDE is already loaded");
    EXPECT_NE(data.sde().type_by_id(587), nullptr);  // the first data stays usable

    // Names of another build, then the right ones, then a second time.
    flatbuffers::FlatBufferBuilder b;
    // The vectors are finished before the table is started, since a FlatBufferBuilder cannot build
    // one inside the other. The content is valid and only the build number, 4241 against 4242, is
    // wrong.
    auto n = b.CreateVectorOfStrings(std::vector<std::string>{"x"});
    auto ids = b.CreateVector(std::vector<int>{587});
    b.Finish(zav_data::fb::CreateNamesFile(b, 4241, n, ids));
    std::vector<std::uint8_t> other(b.GetBufferPointer(), b.GetBufferPointer() + b.GetSize());
    EXPECT_EQ(load_error(data, other, true), "SDE is build 4242 but the names are build 4241");
    flatbuffers::FlatBufferBuilder nb;
    // Here the build number matches, so the refusal can only come from the absent type_ids.
    nb.Finish(zav_data::fb::CreateNamesFile(nb, 4242, nb.CreateVectorOfStrings(std::vector<std::string>{"x"})));
    EXPECT_EQ(load_error(data, std::vector<std::uint8_t>(nb.GetBufferPointer(), nb.GetBufferPointer() + nb.GetSize()), true),
              "not a valid names file");  // type_ids is required
    // The two refused files must not count as loaded: the right names are still accepted, and only
    // after that is another load rejected.
    EXPECT_EQ(data.load_names(files.names()), 4242u);
    EXPECT_EQ(load_error(data, files.names(), true), "names are already loaded");
}

TEST(EngineData, NeedsMajorVersionTwelve) {
    struct Case { std::uint32_t major; std::string error; };
    const Case kCases[] = {{0, "SDE is major version 0 but at least 12 is needed"},
                           {11, "SDE is major version 11 but at least 12 is needed"},
                           {12, ""}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.major);
        flatbuffers::FlatBufferBuilder b;
        // The zeros leave the tables out, so the major version is what separates the cases. With
        // version 12 even a file without tables loads.
        b.Finish(zav_data::fb::CreateSdeFile(b, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, c.major));
        EngineData data;
        EXPECT_EQ(load_error(data, std::vector<std::uint8_t>(b.GetBufferPointer(), b.GetBufferPointer() + b.GetSize())), c.error);
    }
}

TEST(EngineData, FindsAttributesByIdAndName) {
    WrittenFiles files;
    auto sde = zav_data::Sde::open(files.sde());
    // Three kinds of miss: the gap inside the derived range, the id just below its lowest, and one
    // far above the known ids.
    EXPECT_EQ(sde->attribute_by_id(-65), nullptr);
    EXPECT_EQ(sde->attribute_by_id(-73), nullptr);
    EXPECT_EQ(sde->attribute_by_id(100000), nullptr);
    ASSERT_NE(sde->attribute_by_id(-72), nullptr);
    EXPECT_EQ(sde->attribute_by_id(-72)->name()->str(), "capacitorStablePercentage");
    EXPECT_EQ(sde->attribute_id_by_name("cpuOutput"), 48);
    // attribute_id_by_name compares case exactly, while attribute_by_name below ignores it and
    // finds 48 for the same letters.
    EXPECT_EQ(sde->attribute_id_by_name("cpuoutput"), std::nullopt);
    EXPECT_EQ(sde->attribute_by_name("CPUOUTPUT"), 48);
    EXPECT_EQ(sde->effect_by_id(-1)->name()->str(), "alignTime");
}

// Types are found by id through a table over the near ids and by search beyond it: both answer every type, and
// nothing for the ids between, below and above.
TEST(EngineData, FindsEveryTypeByIdAndNothingForTheIdsBetween) {
    WrittenFiles files;
    auto sde = zav_data::Sde::open(files.sde());
    const auto* types = sde->file().types();
    ASSERT_NE(types, nullptr);
    std::set<std::int32_t> ids;
    for (const auto* type : *types) ids.insert(type->id());
    const std::int32_t lowest = *ids.begin(), highest = *ids.rbegin();
    // Makes sure the fixture spreads its ids widely enough to use both ways of lookup. With 10
    // types, the highest id has to be more than 40 above the lowest.
    ASSERT_GT(highest - lowest, 4 * static_cast<std::int32_t>(types->size())) << "the fixture reaches past the table";
    // Compares pointers, so the lookup has to return the very entry in the file and not merely one
    // with the same id.
    for (const auto* type : *types) EXPECT_EQ(sde->type_by_id(type->id()), type) << type->id();
    for (std::int32_t id : ids) {
        for (std::int32_t near : {id - 1, id + 1}) {
            // A neighbour that is itself a type is skipped; the loop above already covers it.
            if (!ids.count(near)) { EXPECT_EQ(sde->type_by_id(near), nullptr) << near; }
        }
    }
    // The two extremes guard the arithmetic of the lookup: subtracting a positive lowest id from
    // the smallest 32-bit value, for example, would leave the 32-bit range.
    for (std::int32_t outside : {lowest - 1, highest + 1, std::numeric_limits<std::int32_t>::min(),
                                 std::numeric_limits<std::int32_t>::max()}) {
        EXPECT_EQ(sde->type_by_id(outside), nullptr) << outside;
    }
}

TEST(EngineData, FindsTypesByNameInEveryLanguageOnceNamesAreLoaded) {
    WrittenFiles files;
    EngineData data;
    data.load_sde(files.sde());
    const auto& sde = data.sde();
    struct Case { std::string name; std::optional<int> before, after; };
    // Before the names are loaded, only English names resolve, whatever their case. Loading them
    // adds the other languages without changing the English answers. "Rifte" finds nothing either
    // way, so a mere prefix is no match.
    const Case kCases[] = {
        {"small shield EXTENDER ii", 380, 380},
        {"RIFTER", 587, 587},               // the published one before the unpublished twin
        {"Hidden Widget", 60000, 60000},    // only an unpublished type has it
        {"裂谷级", std::nullopt, 587},       // two types share it; the published one wins
        {"рифтер", std::nullopt, 587},
        {"verstecktes DING", std::nullopt, 60000},
        {"Rifte", std::nullopt, std::nullopt},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sde.type_by_name(c.name, data.names()), c.before);
    }
    data.load_names(files.names());
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sde.type_by_name(c.name, data.names()), c.after);
    }
}

TEST(EngineData, SubsetCarriesSkillsCharacterAndDerivedTables) {
    fs::path datas = ORVELLE_FIXTURE_DATAS;
    EngineData data;
    data.load_sde(read_bytes(datas / "sde.dat"));
    data.load_names(read_bytes(datas / "names.dat"));
    const auto& sde = data.sde();
    ASSERT_NE(sde.type_by_id(1373), nullptr);
    ASSERT_NE(sde.type_by_id(3300), nullptr);
    EXPECT_EQ(sde.type_by_id(3300)->category_id(), 16);
    // Without a name table the English names still resolve, and case does not matter.
    EXPECT_EQ(sde.type_by_name("rifter", nullptr), 587);
    EXPECT_EQ(sde.type_by_name("200MM AUTOCANNON I", nullptr), 486);
    EXPECT_NE(sde.attribute_by_id(-72), nullptr);
    EXPECT_EQ(sde.attribute_id_by_name("maxVelocity"), 37);
}
