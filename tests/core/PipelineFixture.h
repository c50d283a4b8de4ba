#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <memory>
#include <optional>

#include "DeploymentSettings.h"
#include "QVCrypter.h"
#include "DomainManager.h"
#include "FakeService.h"
#include "SessionDelegate.h"
#include "TestEnv.h"
#include "VQNetWork.h"

// A session that records what the pipeline asks of it.
class RecordingSession : public SessionDelegate
{
public:
    QString token;
    QStringList invalidMessages;
    QString sessionToken() const override { return token; }
    void handleTokenInvalid(const QString &message) override { invalidMessages << message; }
};

// One model with text, number and secret fields.
struct ProbeModel
{
    QString name;
    qint64 count = 0;
    QString token;
    QString pass;
    void mapping(VQMap &map) { map("name", name)("count", count)("token", token)("pass", pass); }
};

// A fake service on loopback, the client's settings pointing at it, and a
// recording session.
class PipelineFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        static FakeService::Keys keys = FakeService::generateKeys();
        service = std::make_unique<FakeService>(keys);
        ASSERT_TRUE(service->start());
        DeploymentSettings::shared().setValues(service->clientSettings());
        // The shared crypter read the settings when it was first used, which
        // may have been by a case with other keys or none.
        QVCrypter::sharedCrypter().setMyKeyPair(QVCrypter::configuredKeyPair());
        DomainManager::shared().resetForTesting();
        SessionDelegate::setShared(&session);
    }
    void TearDown() override
    {
        SessionDelegate::setShared(nullptr);
        service->stop();
    }

    template <typename M>
    NetworkResult<M> call(const std::string &path, VQNetWork::Method method = VQNetWork::Method::Post,
                          QVariantMap params = {}, VQNetWork::Options options = {})
    {
        std::optional<NetworkResult<M>> result;
        int calls = 0;
        VQNetWork::shared().sendRequest<M>(service->baseUrl() + "/" + QString::fromStdString(path), method, params,
                                           [&](const NetworkResult<M> &r) { result = r; ++calls; }, options);
        EXPECT_TRUE(testenv::waitUntil([&] { return result.has_value(); }, 20000)) << path;
        QCoreApplication::processEvents();
        EXPECT_EQ(calls, 1) << "completion must run exactly once";
        return result.value_or(NetworkResult<M>{});
    }

    std::unique_ptr<FakeService> service;
    RecordingSession session;
};
