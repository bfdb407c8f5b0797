#include "util/error_text.hpp"

#include <cerrno>
#include <cstring>

namespace orvelle::util {

std::string with_detail(std::string text, std::string_view detail) {
    if (!detail.empty()) {
        text += "\n详情：";
        text += detail;
    }
    return text;
}

std::string json_error_text(const nlohmann::json::exception& e) {
    const char* kind = "JSON 数据处理出错";
    // nlohmann numbers its exceptions by kind: 1xx syntax, 3xx type, 4xx range.
    if (e.id >= 100 && e.id < 200) kind = "JSON 格式错误";
    else if (e.id >= 300 && e.id < 400) kind = "JSON 字段类型不符";
    else if (e.id >= 400 && e.id < 500) kind = "JSON 缺少字段或数值越界";
    return with_detail(kind, e.what());
}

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
    if (error.category() == std::system_category() || error.category() == std::generic_category()) return errno_text(error.value());
    return with_detail("系统调用失败", error.message());
}

}  // namespace orvelle::util
