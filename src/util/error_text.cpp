/*
 * Turns error codes from JSON parsing, the system and SQLite into a Chinese sentence for the user,
 * with the library's own message below it. Each function picks a fixed text by code, falls back to
 * a general one for codes it doesn't list, and passes both through with_detail, which sets the
 * layout.
 */
#include "util/error_text.hpp"

#include <sqlite3.h>

#include <cerrno>
#include <cstring>

namespace orvelle::util {

// An empty detail returns the text unchanged, with no dangling label line.
std::string with_detail(std::string text, std::string_view detail) {
    if (!detail.empty()) {
        text += "\n详情：";
        text += detail;
    }
    return text;
}

// The general text set first stays for ids outside the three ranges: 302 reads as a type error,
// while 2xx and 5xx ids keep the general wording.
std::string json_error_text(const nlohmann::json::exception& e) {
    const char* kind = "JSON 数据处理出错";
    // nlohmann numbers its exceptions by kind: 1xx syntax, 3xx type, 4xx range.
    if (e.id >= 100 && e.id < 200) kind = "JSON 格式错误";
    else if (e.id >= 300 && e.id < 400) kind = "JSON 字段类型不符";
    else if (e.id >= 400 && e.id < 500) kind = "JSON 缺少字段或数值越界";
    return with_detail(kind, e.what());
}

// Codes that mean the same to a user share a text, as EACCES and EPERM do; the strerror detail
// still tells them apart.
std::string errno_text(int error) {
    const char* kind = nullptr;
    switch (error) {
        case ENOENT: kind = "文件或文件夹不存在"; break;
        case EACCES:
        case EPERM: kind = "没有访问权限"; break;
        case ENOSPC: kind = "磁盘空间不足"; break;
        case EDQUOT: kind = "超出磁盘配额"; break;
        case EROFS: kind = "文件系统只读"; break;
        case EEXIST: kind = "文件已存在"; break;
        case EISDIR: kind = "目标是文件夹"; break;
        case ENOTDIR: kind = "路径中有一段不是文件夹"; break;
        case ENAMETOOLONG: kind = "路径过长"; break;
        case EMFILE:
        case ENFILE: kind = "打开的文件过多"; break;
        case EIO: kind = "读写出错"; break;
        case EBUSY: kind = "文件正被占用"; break;
        default: kind = "系统调用失败"; break;
    }
    return with_detail(kind, std::strerror(error));
}

std::string errno_text(const std::error_code& error) {
    // On Linux both categories carry plain errno values, so the number can go through the table
    // above. In another category the same number would mean something else, so only its message is
    // used.
    if (error.category() == std::system_category() || error.category() == std::generic_category()) return errno_text(error.value());
    return with_detail("系统调用失败", error.message());
}

// Two passes: the first looks for an exact extended code, and the second runs only if that left
// `kind` null. A new extended code therefore needs a case only where its primary text is too
// vague.
std::string sqlite_error_text(int code, std::string_view message) {
    const char* kind = nullptr;
    // The extended codes first, where they tell the user more than the primary code does.
    switch (code) {
        case SQLITE_CONSTRAINT_UNIQUE:
        case SQLITE_CONSTRAINT_PRIMARYKEY: kind = "数据重复：同样的记录已经存在"; break;
        case SQLITE_CONSTRAINT_FOREIGNKEY: kind = "数据关联不成立：引用的记录不存在，或仍被其他记录引用"; break;
        case SQLITE_CONSTRAINT_NOTNULL: kind = "缺少必填的数据"; break;
        case SQLITE_CONSTRAINT_CHECK: kind = "数据不符合数据库的取值规则"; break;
        case SQLITE_CONSTRAINT_TRIGGER: kind = "数据库拒绝了这次修改"; break;
        // Its primary code is SQLITE_IOERR, which would blame the database file for a lack of
        // memory.
        case SQLITE_IOERR_NOMEM: kind = "内存不足"; break;
        default: break;
    }
    if (!kind) {
        // The low byte of an extended code is its primary code: SQLITE_BUSY_SNAPSHOT is 517, or
        // 0x205, and masks to 5, SQLITE_BUSY. A primary code passes through unchanged, so callers
        // may hand in either form.
        switch (code & 0xff) {
            case SQLITE_ERROR: kind = "数据库的结构与程序预期的不符"; break;
            case SQLITE_INTERNAL: kind = "SQLite 内部错误"; break;
            case SQLITE_PERM:
            case SQLITE_AUTH: kind = "没有访问数据库的权限"; break;
            case SQLITE_ABORT: kind = "数据库操作已中止"; break;
            case SQLITE_BUSY: kind = "数据库正被其他程序占用，请稍后再试"; break;
            case SQLITE_LOCKED: kind = "数据库的表被锁定，请稍后再试"; break;
            case SQLITE_NOMEM: kind = "内存不足"; break;
            case SQLITE_READONLY: kind = "数据库只读，无法写入"; break;
            case SQLITE_INTERRUPT: kind = "数据库操作被中断"; break;
            case SQLITE_IOERR: kind = "读写数据库文件出错"; break;
            case SQLITE_CORRUPT: kind = "数据库文件已损坏"; break;
            case SQLITE_FULL: kind = "磁盘空间不足，无法写入数据库"; break;
            case SQLITE_CANTOPEN: kind = "无法打开数据库文件"; break;
            case SQLITE_PROTOCOL: kind = "数据库加锁失败，请稍后再试"; break;
            case SQLITE_SCHEMA: kind = "数据库的结构刚被修改，请重试"; break;
            case SQLITE_TOOBIG: kind = "数据过大，超出数据库的上限"; break;
            case SQLITE_CONSTRAINT: kind = "数据不符合数据库的约束"; break;
            case SQLITE_MISMATCH: kind = "数据类型与数据库的列不符"; break;
            case SQLITE_MISUSE: kind = "数据库的调用方式有误"; break;
            case SQLITE_NOLFS: kind = "数据库文件过大，系统不支持"; break;
            case SQLITE_RANGE: kind = "数据库语句的参数序号越界"; break;
            case SQLITE_NOTADB: kind = "文件不是数据库，或已损坏"; break;
            default: kind = "数据库操作失败"; break;
        }
    }
    return with_detail(kind, message);
}

std::string column_type_error_text(std::string_view detail) {
    return with_detail("数据库中的数据类型与程序预期的不符", detail);
}

}  // namespace orvelle::util
