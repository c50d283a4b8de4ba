#pragma once

#include <QString>

#include <optional>
#include <vector>

#include "BaseResponse.h"

// What the HTTP client reports when no reply text arrived.
struct TransportError
{
    int code = 0;          // QNetworkReply::NetworkError, or -1 for a refusal of our own
    QString description;
};

// The one value every request's completion receives: one model, a list of
// models, or a failure with the transport error or the envelope (never both).
template <typename M>
struct NetworkResult
{
    enum class Kind { Object, Array, Failure };

    Kind kind = Kind::Failure;
    M object{};
    std::vector<M> array;
    std::optional<TransportError> error;
    std::optional<BaseResponse> envelope;

    static NetworkResult makeObject(M model, BaseResponse env)
    {
        NetworkResult r;
        r.kind = Kind::Object;
        r.object = std::move(model);
        r.envelope = std::move(env);
        return r;
    }
    static NetworkResult makeArray(std::vector<M> list, BaseResponse env)
    {
        NetworkResult r;
        r.kind = Kind::Array;
        r.array = std::move(list);
        r.envelope = std::move(env);
        return r;
    }
    static NetworkResult makeFailure(std::optional<TransportError> err, std::optional<BaseResponse> env)
    {
        NetworkResult r;
        r.kind = Kind::Failure;
        r.error = std::move(err);
        r.envelope = std::move(env);
        return r;
    }

    bool isObject() const { return kind == Kind::Object; }
    bool isArray() const { return kind == Kind::Array; }
    bool isFailure() const { return kind == Kind::Failure; }
    // The service's message, or the given text when the failure carried no envelope.
    QString failureMessage(const QString &fallback) const { return envelope ? envelope->msg : fallback; }
};
