#pragma once

namespace quillkey {

// What screens use to ask the sync engine for a synchronisation with the cloud service. A request
// while a run is in flight joins that run; `force` queues one more run behind it.
class SyncRequester
{
public:
    virtual ~SyncRequester() = default;
    virtual void requestSync(bool force = false) = 0;
};

} // namespace quillkey
