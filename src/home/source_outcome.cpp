#include "home/source_outcome.hpp"

#include "util/text.hpp"

namespace orvelle::home {

SourceOutcome transport_outcome(const util::http::Failure& failure) {
    using util::http::FailureKind;
    switch (failure.kind) {
        case FailureKind::Connect: return {.state = SourceState::Unreachable};
        case FailureKind::Timeout: return {.state = SourceState::TimedOut};
        case FailureKind::Dropped: return {.state = SourceState::Dropped};
        case FailureKind::Cancelled:
        case FailureKind::Other: break;
    }
    return {.state = SourceState::Failed};
}

SourceOutcome status_outcome(long status) {
    if (util::http::is_success(status)) return {};
    return {.state = SourceState::HttpError, .status = status};
}

std::string outcome_reason(const SourceOutcome& outcome) {
    switch (outcome.state) {
        case SourceState::Answered: return "已应答";
        case SourceState::Unreachable: return "无法连接（连接被拒绝或地址无法解析）";
        case SourceState::TimedOut: return "连接后未应答（超时）";
        case SourceState::Dropped: return "连接中断（未收到完整回复）";
        case SourceState::Failed: return "请求失败";
        case SourceState::HumanCheck:
            if (util::http::is_success(outcome.status)) return "要求真人验证（返回的是验证网页）";
            return "要求真人验证（HTTP " + std::to_string(outcome.status) + "）";
        case SourceState::HttpError: return "返回错误状态 HTTP " + std::to_string(outcome.status);
        case SourceState::Unreadable: return "回复无法识别（不是该服务的数据格式）";
        case SourceState::NotConfigured: return "未配置服务地址";
    }
    return "请求失败";
}

bool looks_like_web_page(std::string_view body) {
    auto text = util::trim_unicode(body);
    return !text.empty() && text.front() == '<';
}

}  // namespace orvelle::home
