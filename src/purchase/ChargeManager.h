#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <vector>

#include "PurchaseModels.h"

// The plans of the charge page: normal (product type "1") and deluxe ("2").
// One shared holder for the run, so a later opening first shows the lists of
// the previous load.
class ChargeManager
{
public:
    using Success = std::function<void()>;
    using Failure = std::function<void(const QString &message)>;
    static ChargeManager &shared();
    ProductListModel normalModel;
    ProductListModel deluxeModel;
    // Asks for both lists at once; success runs once per list that arrives.
    void loadProducts(Success success, Failure failure);

private:
    ChargeManager() = default;
};

// The plans of the plan charge page and its orders.
class QVChargeManager
{
public:
    using Failure = std::function<void(const QString &message)>;
    static QVChargeManager &shared();
    std::vector<QVProductModel> model;
    void loadPlans(std::function<void()> success, Failure failure);
    // An order for one plan, WeChat Pay (2) or Alipay (1). The order names
    // the plan; the service prices it.
    void createOrder(bool wechat, const QVProductModel &plan, std::function<void(const QVOrderModel &)> success,
                     Failure failure);

private:
    QVChargeManager() = default;
};
