#include "AccountLinks.h"

#include <array>

namespace {

struct Registry
{
    std::array<std::function<BaseVC *()>, size_t(AccountLinks::Page::Count)> factories;
    std::function<QString()> current;
    std::function<void(const QString &)> choose;
};

Registry &registry()
{
    static Registry r;
    return r;
}

} // namespace

namespace AccountLinks {

void setFactory(Page page, std::function<BaseVC *()> factory)
{
    registry().factories[size_t(page)] = std::move(factory);
}

bool has(Page page)
{
    return bool(registry().factories[size_t(page)]);
}

BaseVC *make(Page page)
{
    const auto &factory = registry().factories[size_t(page)];
    return factory ? factory() : nullptr;
}

void setLanguageHooks(std::function<QString()> current, std::function<void(const QString &)> choose)
{
    registry().current = std::move(current);
    registry().choose = std::move(choose);
}

QString currentLanguage()
{
    return registry().current ? registry().current() : QStringLiteral("none");
}

bool chooseLanguage(const QString &code)
{
    if (!registry().choose)
        return false;
    registry().choose(code);
    return true;
}

void reset()
{
    registry() = Registry();
}

} // namespace AccountLinks
