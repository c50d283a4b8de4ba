#pragma once

#include <QString>

#include "VQMappable.h"

// Reply of the connection test of a candidate API base.
struct DomainModel
{
    QString api_domain;
    QString web_domain;
    void mapping(VQMap &map) { map("api_domain", api_domain)("web_domain", web_domain); }
};

// Addresses of the rule files (kept with the domain models; unused by the client).
struct RouteModel
{
    QString acl_file_url;
    QString abroad_acl_file_url;
    void mapping(VQMap &map) { map("acl_file_url", acl_file_url)("abroad_acl_file_url", abroad_acl_file_url); }
};
