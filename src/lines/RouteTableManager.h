#pragma once

// Holder of route tables; it keeps nothing and does nothing yet.
class RouteTableManager
{
};
