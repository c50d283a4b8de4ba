#pragma once

class AlertVC;

// An older update holder: keeps an optional alert page and does nothing else.
class UpdateManager
{
public:
    AlertVC *vc = nullptr; // not owned
};
