#include "BrandManager.h"

BrandManager &BrandManager::shared()
{
    static BrandManager instance;
    return instance;
}
