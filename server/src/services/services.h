#pragma once

#include "account_service.h"
#include "auth_service.h"
#include "device_service.h"
#include "maintenance.h"
#include "password_service.h"
#include "update_service.h"

namespace quillkey::cloud {

// One service per resource over one shared context. Not movable: each service holds the context.
struct Services
{
    explicit Services(ServiceContext shared)
        : context(shared)
        , auth(context)
        , passwords(context)
        , accounts(context)
        , devices(context)
        , updates(context)
        , maintenance(context)
    { }
    Services(const Services&) = delete;
    Services& operator=(const Services&) = delete;

    const ServiceContext context;
    AuthService auth;
    PasswordService passwords;
    AccountService accounts;
    DeviceService devices;
    UpdateService updates;
    Maintenance maintenance;
};

} // namespace quillkey::cloud
