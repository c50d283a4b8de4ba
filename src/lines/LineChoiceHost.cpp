#include "LineChoiceHost.h"

namespace {

// Keeps the choice in memory when no main window is registered.
class MemoryChoice final : public LineChoiceHost
{
public:
    WayModel wayModel() const override { return m_line; }
    GameZoneModel gameModel() const override { return m_zone; }
    void updateLine(const WayModel &line) override { m_line = line; }
    void updateGameZone(const GameZoneModel &zone) override
    {
        m_zone = zone;
        updateLine(WayModel());
    }
    void reset()
    {
        m_line = WayModel();
        m_zone = GameZoneModel();
    }

private:
    WayModel m_line;
    GameZoneModel m_zone;
};

MemoryChoice &memoryChoice()
{
    static MemoryChoice holder;
    return holder;
}

LineChoiceHost *g_host = nullptr;

} // namespace

LineChoiceHost &LineChoiceHost::shared()
{
    return g_host ? *g_host : memoryChoice();
}

void LineChoiceHost::setShared(LineChoiceHost *host)
{
    g_host = host;
    if (!host)
        memoryChoice().reset();
}
