// The cloud document written from real state databases, and a restore through sync_apply.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "sync/sync_apply.hpp"
#include "sync_fixture.hpp"

namespace orvelle::testkit {
namespace {

using sync::SyncJson;

// Unix seconds for the fixed clock. The value appears as exported_at in the pinned document and as
// created_at in the backup text, so changing it breaks both expectations.
constexpr std::int64_t kNow = 1'700'000'100;

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Every test gets a fresh folder and device. Members are built in declaration order, so dir and
// clock must stay above device, which takes both; on teardown the device goes before its folder.
struct SyncDocument : ::testing::Test {
    TempDir dir;
    util::FixedClock clock{kNow};
    SyncDevice device{dir / "datas", "", clock};

    // One server with a character, two facilities and a plan whose cells cover the text rules.
    void fill_serenity() {
        // The name holds quotes, a tab and the control character 1, which need JSON escapes. The
        // first kind is a blob whose middle byte, FF, is not valid UTF-8, and 0.1 and 1e21 pin how
        // reals are printed. The NULL cells must come out as JSON null rather than be left out.
        device.sql("serenity",
                   "INSERT INTO characters (id, name, skill_planetology, skill_advanced_planetology, skill_planetology_theory,"
                   " skill_command_center_upgrades, skills_json, updated_at) VALUES"
                   " (1, '舰长 \"A\"' || char(9) || char(1), 4, 3, 2, 1, '{\"industry\":5}', 1700000000);"
                   "INSERT INTO facilities (id, name, kind, capacity_m3, bonus_json, updated_at) VALUES"
                   " (1, 'Pad', X'41FF42', 0.1, '{}', 1700000001), (2, 'Big', 'storage', 1e21, '{\"a\":1}', 1700000002);"
                   "INSERT INTO manufacturing_plans (id, product_type_id, target_quantity, runs, new_plan, lines, me, te,"
                   " character_id, facility_id, invented, allocation_json, snapshot_json, created_at) VALUES"
                   " (3, 587, 10, 2, 0, 1, 10, NULL, 1, NULL, 0, NULL, '[1,2]', 1700000003);");
    }
    // The keys are given out of alphabetical order on purpose: the pinned document lists
    // orvelle.fit.x first, so it also checks the sorting.
    SyncJson local() { return sync::parse_local_json(R"({"orvelle.theme":"dark","orvelle.fit.x":"é"})").value(); }
    // A failed export is recorded as a test failure and replaced by a default value, so the caller
    // carries on instead of throwing.
    SyncJson servers() {
        auto exported = sync::export_sync_servers(device.state());
        EXPECT_TRUE(exported.has_value()) << exported.error();
        return exported.value_or(SyncJson());
    }
    // Runs a restore that must succeed and returns the command's answer. local_json stands for
    // this device's settings, which are saved in the backup rather than taken from the payload.
    Json apply(const std::string& payload, const std::string& local_json = "{}") {
        return device.ok("sync_apply", {{"localJson", local_json}, {"payloadJson", payload}});
    }
    // The counterpart for a restore that must be refused; it returns the error text for
    // comparison.
    std::string apply_fails(const std::string& payload, const std::string& local_json = "{}") {
        return device.fails("sync_apply", {{"localJson", local_json}, {"payloadJson", payload}});
    }
};

// Pinned: a stored fingerprint is compared with one computed by a later run, so the text must never drift.
const char kGoldenDocument[] =
    R"({"app_version":"0.36.7","exported_at":1700000100,"local":{"orvelle.fit.x":"é","orvelle.theme":"dark"},"schema":1,)"
    R"("servers":{"dawn":{"characters":[],"facilities":[],"manufacturing_plans":[]},"serenity":{"characters":[{"id":1,)"
    R"("name":"舰长 \"A\"\t\u0001","skill_advanced_planetology":3,"skill_command_center_upgrades":1,"skill_planetology":4,)"
    R"("skill_planetology_theory":2,"skills_json":"{\"industry\":5}","updated_at":1700000000}],"facilities":[{"bonus_json":"{}",)"
    R"("capacity_m3":0.1,"id":1,"kind":"A�B","name":"Pad","updated_at":1700000001},{"bonus_json":"{\"a\":1}",)"
    R"("capacity_m3":1e+21,"id":2,"kind":"storage","name":"Big","updated_at":1700000002}],"manufacturing_plans":[{)"
    R"("allocation_json":null,"character_id":1,"created_at":1700000003,"facility_id":null,"id":3,"invented":0,"lines":1,)"
    R"("me":10,"new_plan":0,"product_type_id":587,"runs":2,"snapshot_json":"[1,2]","target_quantity":10,"te":null}]},)"
    R"("tranquility":{"characters":[],"facilities":[],"manufacturing_plans":[]}}})";
const char kGoldenFingerprint[] = "d9c5a4b65417dd26ebb8c137476071a88a74af5d5aaf64286ed5a899e5360a24";

// Records go in through SQL, are exported per server and are then built into one text, so a change
// in key order, escaping or number format anywhere along that path shows up here.
TEST_F(SyncDocument, WritesThePinnedDocumentAndFingerprint) {
    fill_serenity();
    auto built = sync::build_sync_payload(local(), servers(), kNow);
    ASSERT_TRUE(built.has_value()) << built.error();
    EXPECT_EQ(built->text, kGoldenDocument);
    // The size is in bytes, not characters: é takes two in UTF-8 and each Chinese character here
    // takes three.
    EXPECT_EQ(built->bytes, std::string(kGoldenDocument).size());
    // Servers without records count too: dawn and tranquility are in the document with empty
    // lists.
    EXPECT_EQ(built->servers, 3u);
    EXPECT_EQ(built->fingerprint, kGoldenFingerprint);
    // This call takes no time, so the equal result shows that exported_at has no part in the
    // fingerprint.
    EXPECT_EQ(sync::sync_fingerprint(local(), servers()), kGoldenFingerprint);
}

TEST_F(SyncDocument, FingerprintFollowsRecordsAndSettingsOnly) {
    fill_serenity();
    const std::string base = sync::sync_fingerprint(local(), servers());
    // The same rows written in another order, in another data folder, at another time.
    TempDir other_dir;
    util::FixedClock later{kNow + 86'400};
    SyncDevice other{other_dir / "datas", "", later};
    other.sql("serenity",
              "INSERT INTO manufacturing_plans (id, product_type_id, target_quantity, runs, new_plan, lines, me, te,"
              " character_id, facility_id, invented, allocation_json, snapshot_json, created_at) VALUES"
              " (3, 587, 10, 2, 0, 1, 10, NULL, 1, NULL, 0, NULL, '[1,2]', 1700000003);"
              "INSERT INTO facilities (id, name, kind, capacity_m3, bonus_json, updated_at) VALUES"
              " (2, 'Big', 'storage', 1e21, '{\"a\":1}', 1700000002), (1, 'Pad', X'41FF42', 0.1, '{}', 1700000001);"
              "INSERT INTO characters (updated_at, skills_json, skill_command_center_upgrades, skill_planetology_theory,"
              " skill_advanced_planetology, skill_planetology, name, id) VALUES"
              " (1700000000, '{\"industry\":5}', 1, 2, 3, 4, '舰长 \"A\"' || char(9) || char(1), 1);");
    auto other_servers = sync::export_sync_servers(other.state()).value();
    EXPECT_EQ(sync::sync_fingerprint(local(), other_servers), base);
    // Here exported_at differs by a day, so the two texts differ while the fingerprint must not.
    EXPECT_EQ(sync::build_sync_payload(local(), other_servers, kNow + 86'400)->fingerprint, base);

    // One changed cell in one row is enough to move the fingerprint.
    other.sql("serenity", "UPDATE facilities SET capacity_m3 = 0.2 WHERE id = 1");
    EXPECT_NE(sync::sync_fingerprint(local(), sync::export_sync_servers(other.state()).value()), base);
    // Measured against the first device, whose records are untouched, so the setting is the only
    // difference from base.
    auto changed_local = local();
    changed_local["orvelle.theme"] = "light";
    EXPECT_NE(sync::sync_fingerprint(changed_local, servers()), base);
}

TEST_F(SyncDocument, RefusesADocumentAbove900000Bytes) {
    auto servers_object = servers();
    SyncJson padded = SyncJson::object();
    padded["orvelle.theme"] = "";
    // The size with an empty setting is everything except the padding. Each 'x' then adds exactly
    // one byte, since it needs no escaping, so 900,000 - overhead of them land exactly on the
    // limit.
    const auto overhead = sync::build_sync_payload(padded, servers_object, kNow)->bytes;
    padded["orvelle.theme"] = std::string(900'000 - overhead, 'x');
    auto at_limit = sync::build_sync_payload(padded, servers_object, kNow);
    ASSERT_TRUE(at_limit.has_value()) << at_limit.error();
    EXPECT_EQ(at_limit->bytes, 900'000u);
    // One byte more must fail, which together with the case above makes the limit inclusive.
    padded["orvelle.theme"] = std::string(900'001 - overhead, 'x');
    auto over = sync::build_sync_payload(padded, servers_object, kNow);
    ASSERT_FALSE(over.has_value());
    // The reported size is whole units of 1024 bytes: 900,001 / 1024 is 878.9, cut to 878.
    EXPECT_EQ(over.error(), "同步内容 878 KB，超过 900 KB，请减少配置或联系作者");
}

TEST_F(SyncDocument, LocalSettingsMustBeAnObject) {
    // An array, a bare string, a cut-off object, text after a complete object and empty input all
    // give the same message.
    for (const char* text : {"[]", "\"x\"", "{", "{} x", ""}) {
        SCOPED_TRACE(text);
        auto parsed = sync::parse_local_json(text);
        ASSERT_FALSE(parsed.has_value());
        EXPECT_EQ(parsed.error(), "本机配置格式错误");
    }
    // Surrounding spaces are accepted, and a repeated key keeps its last value.
    EXPECT_EQ(sync::parse_local_json(R"( {"a":"1","a":"2"} )").value()["a"], "2");
    // The brackets balance, so it is the depth that is refused: 129 arrays inside the object make
    // 130 levels.
    std::string deep = std::string(129, '[') + std::string(129, ']');
    EXPECT_FALSE(sync::parse_local_json(R"({"a":)" + deep + "}").has_value());
}

TEST_F(SyncDocument, EarlyFailuresOfARestoreWriteNoBackup) {
    struct Case {
        std::string payload, local, error;
    };
    // The rows follow the checks: readable JSON, schema, servers, then local settings. The schema
    // must be the integer 1, so 1.0 and "1" are refused just like 2 or a missing key. The last row
    // has a valid payload and fails on the local settings alone.
    const Case cases[] = {
        {"not json", "{}", "云端备份格式错误"},
        {"[]", "{}", "云端备份版本不兼容，请升级客户端"},
        {R"({"schema":2,"servers":{}})", "{}", "云端备份版本不兼容，请升级客户端"},
        {R"({"schema":1.0,"servers":{}})", "{}", "云端备份版本不兼容，请升级客户端"},
        {R"({"schema":"1","servers":{}})", "{}", "云端备份版本不兼容，请升级客户端"},
        {R"({"servers":{}})", "{}", "云端备份版本不兼容，请升级客户端"},
        {R"({"schema":1})", "{}", "云端备份缺少服务器数据"},
        {R"({"schema":1,"servers":[]})", "{}", "云端备份缺少服务器数据"},
        {R"({"schema":1,"servers":{}})", "[]", "本机配置格式错误"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload + " / " + c.local);
        EXPECT_EQ(apply_fails(c.payload, c.local), c.error);
    }
    // Backups would pile up in the one folder, so a single look after the loop covers every case.
    EXPECT_TRUE(device.backups().empty());
}

TEST_F(SyncDocument, RestoreBacksUpThePriorStateAndReplacesOnlyServersPresent) {
    fill_serenity();
    device.sql("dawn", "INSERT INTO characters (id, name, updated_at) VALUES (5, '旧人物', 1600000000)");
    const std::string serenity_before = device.dump("serenity", "characters") + device.dump("serenity", "facilities");
    // Exported before the restore, to be compared with the servers part of the backup.
    const auto prior = servers();

    // Of dawn's three entries only the first is a record: the second has no known column and 7 is
    // no object, so both are skipped. The key "unknown" is ignored, and so is the server
    // "elsewhere", which leaves one server and one character in the counts.
    auto answer = apply(R"({"schema":1,"servers":{"dawn":{"characters":[{"id":9,"name":"新人物","updated_at":1700000000,)"
                        R"("skills_json":{"industry":4},"unknown":1},{"nothing":"known"},7]},"elsewhere":{}}})",
                        R"({"orvelle.theme":"dark"})");
    EXPECT_EQ(answer["servers"], 1);
    EXPECT_EQ(answer["characters"], 1);
    EXPECT_EQ(answer["facilities"], 0);
    EXPECT_EQ(answer["plans"], 0);
    // The old row 5 is gone, because a restored server is replaced and not merged. Skills the
    // record leaves out read 0, and the skills_json object is stored as compact JSON text.
    EXPECT_EQ(device.dump("dawn", "characters"), "9|新人物|0|0|0|0|{\"industry\":4}|1700000000\n");
    EXPECT_EQ(device.dump("serenity", "characters") + device.dump("serenity", "facilities"), serenity_before);

    auto files = device.backups();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(answer["backup"], files[0].string());
    const std::string text = read_file(files[0]);
    // Finding the text at position 0 is a starts-with check; it pins the two-space indent and that
    // created_at comes first, followed by local.
    EXPECT_EQ(text.rfind("{\n  \"created_at\": 1700000100,\n  \"local\": {\n    \"orvelle.theme\": \"dark\"\n  },", 0), 0u) << text;
    EXPECT_NE(text.back(), '\n');
    auto backup = SyncJson::parse(text);
    EXPECT_EQ(backup["schema"], 1);
    // The earlier export is written and parsed again, so both sides have passed through text
    // before they are compared.
    EXPECT_EQ(backup["servers"], SyncJson::parse(sync::write_sync_json(prior)));

    // The backup is itself a restorable document: it brings dawn's old character back.
    apply(text);
    // Character 9 from the first restore is gone again, so the replacement works in this direction
    // too.
    EXPECT_EQ(device.dump("dawn", "characters"), "5|旧人物|0|0|0|0|{}|1600000000\n");
    // Text comes back as it went; the blob comes back as the text it was written as.
    EXPECT_EQ(device.dump("serenity", "characters"), serenity_before.substr(0, serenity_before.find("\n") + 1));
    // EF BF BD is the replacement character, standing where the byte FF was. The literal is split
    // because B is a hex digit and would otherwise be read as part of the escape.
    EXPECT_NE(device.dump("serenity", "facilities").find("A\xEF\xBF\xBD" "B"), std::string::npos);
}

TEST_F(SyncDocument, AFailingServerLeavesEveryServerAsItWas) {
    device.sql("serenity", "INSERT INTO characters (id, name, updated_at) VALUES (1, 'S', 1)");
    device.sql("dawn", "INSERT INTO facilities (id, name, updated_at) VALUES (1, 'D', 1)");
    const std::string serenity_before = device.dump("serenity", "characters");
    const std::string dawn_before = device.dump("dawn", "facilities");
    // Dawn's character has no updated_at, and its column refuses NULL, so the import breaks after
    // serenity's record was already accepted.
    std::string error = apply_fails(R"({"schema":1,"servers":{"serenity":{"characters":[{"id":2,"name":"S2","updated_at":2}]},)"
                                    R"("dawn":{"characters":[{"id":3,"name":"no time"}]}}})");
    EXPECT_NE(error.find("NOT NULL"), std::string::npos) << error;
    // All servers or none: serenity, imported before dawn failed, is rolled back too.
    EXPECT_EQ(device.dump("serenity", "characters"), serenity_before);
    EXPECT_EQ(device.dump("dawn", "facilities"), dawn_before);
    // The backup is kept even though the restore failed.
    EXPECT_EQ(device.backups().size(), 1u);
    // A pending file is what complete_interrupted_sync_apply looks for at a start, so a restore
    // that was rolled back must not leave one.
    EXPECT_FALSE(std::filesystem::exists(sync::pending_sync_apply_path(device.state().data_dir)));

    // A server that is no object is refused before any server is touched.
    EXPECT_EQ(apply_fails(R"({"schema":1,"servers":{"serenity":{"characters":[]},"tranquility":[]}})"), "同步数据格式错误");
    EXPECT_EQ(device.dump("serenity", "characters"), serenity_before);
    // An unknown server is ignored beside a known one, but a document with nothing else is an
    // error and not an empty success.
    EXPECT_EQ(apply_fails(R"({"schema":1,"servers":{"elsewhere":{}}})"), "云端备份没有可恢复的服务器数据");
    // Both refusals above came after their backup was written, so the count goes from 1 to 3.
    EXPECT_EQ(device.backups().size(), 3u);
}

TEST_F(SyncDocument, RestoredValuesTakeTheirColumnsTypes) {
    struct Case {
        // Raw JSON, pasted unquoted into the document as the skill's value.
        std::string value;
        std::string stored;  // empty: the server is refused
        std::string error;
    };
    // Out-of-range integers are clamped to 0..5, so 9 becomes 5 and -2 becomes 0. 4.0 passes as a
    // whole number and true as 1, while a fraction, a string or an array refuses the server and is
    // quoted in the message.
    const Case cases[] = {
        {"3", "3", ""},
        {"9", "5", ""},
        {"-2", "0", ""},
        {"4.0", "4", ""},
        {"true", "1", ""},
        {"3.5", "", "同步数据格式错误：characters.skill_planetology 需要整数，收到 3.5"},
        {"\"3\"", "", "同步数据格式错误：characters.skill_planetology 需要整数，收到 \"3\""},
        {"[3]", "", "同步数据格式错误：characters.skill_planetology 需要整数，收到 [3]"},
    };
    // list_characters reads the current server, tranquility at start.
    device.sql("tranquility", "INSERT INTO characters (id, name, skill_planetology, updated_at) VALUES (1, 'Keep', 2, 1)");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const std::string doc = R"({"schema":1,"servers":{"tranquility":{"characters":[{"id":1,"name":"Keep","updated_at":1,)"
                                R"("skill_planetology":)" + c.value + "}]}}}";
        if (c.stored.empty()) EXPECT_EQ(apply_fails(doc), c.error);
        else apply(doc);
        // Reading through the command shows the value as a client gets it; after a refusal it must
        // still be the 2 that was there before.
        auto listed = device.ok("list_characters");
        ASSERT_EQ(listed.size(), 1u);
        EXPECT_EQ(listed[0]["skill_planetology"].dump(), c.stored.empty() ? "2" : c.stored);
        // Back to the starting value, or a refused case would see what the case before it stored:
        // 3.5 follows true, which leaves 1.
        device.sql("tranquility", "UPDATE characters SET skill_planetology = 2");
    }
    // Reals and texts: an integer reads as a real; a number is no text, a container is its compact JSON.
    apply(R"({"schema":1,"servers":{"tranquility":{"facilities":[{"id":1,"name":"F","capacity_m3":5,"updated_at":1,)"
          R"("bonus_json":{"b":[1,2.5]}}]}}})");
    // The record names no kind, so that column is NULL, and the integer 5 is stored as 5.0.
    EXPECT_EQ(device.dump("tranquility", "facilities"), "1|F|NULL|5.0|{\"b\":[1,2.5]}|1\n");
    EXPECT_EQ(apply_fails(R"({"schema":1,"servers":{"tranquility":{"facilities":[{"id":1,"name":7,"updated_at":1}]}}})"),
              "同步数据格式错误：facilities.name 需要文本，收到 7");
    EXPECT_EQ(apply_fails(R"({"schema":1,"servers":{"tranquility":{"facilities":[{"id":1,"name":"F","capacity_m3":true,"updated_at":1}]}}})"),
              "同步数据格式错误：facilities.capacity_m3 需要数字，收到 true");
}

TEST_F(SyncDocument, TwoRestoresInOneSecondKeepTwoBackups) {
    // An empty dawn is still a valid restore, so each call writes a backup, and the fixed clock
    // gives all three the same second.
    const std::string doc = R"({"schema":1,"servers":{"dawn":{}}})";
    auto first = apply(doc);
    auto second = apply(doc);
    auto third = apply(doc);
    auto files = device.backups();
    ASSERT_EQ(files.size(), 3u);
    const std::string first_name = std::filesystem::path(first["backup"].get<std::string>()).filename().string();
    // Only the length of this sample counts; its digits need not match the clock.
    EXPECT_EQ(first_name.size(), std::string("sync-backup-20231114-220820.json").size());
    // Dropping the last five characters removes ".json", so the counter goes before the extension.
    // It starts at 2, as the first file has none.
    EXPECT_EQ(std::filesystem::path(second["backup"].get<std::string>()).filename().string(),
              first_name.substr(0, first_name.size() - 5) + "-2.json");
    EXPECT_EQ(std::filesystem::path(third["backup"].get<std::string>()).filename().string(),
              first_name.substr(0, first_name.size() - 5) + "-3.json");
}

}  // namespace
}  // namespace orvelle::testkit
