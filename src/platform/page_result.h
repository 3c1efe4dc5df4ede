#pragma once

#include <QString>

namespace quillkey {

// How a page or sheet ended. `completed` is set when its controller closed it with an answer (the
// account is saved, a choice is made); going back, "取消" and popToRoot() leave it unset. `choice` is
// the answer of a page that offers several (the controller's own enum); `text` the answer of a page
// that ends with one (the e-mail a sign-in ended with).
struct PageResult
{
    bool completed = false;
    int choice = 0;
    QString text {};
};

} // namespace quillkey
