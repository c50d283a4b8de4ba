#pragma once

#include "Brand.h"

// The brand this build carries.
class BrandManager
{
public:
    static BrandManager &shared();
    Brand brand = Brand::zekora;

private:
    BrandManager() = default;
};
