#pragma once

// The facade's channel to the sign-in window: the outcome of a sign-in and
// the end of a sign-out. LoginSucceed and LoginFailed come on the sign-in
// request's thread (or on the caller's own thread when Login is answered at
// once); LogoutFinish on the thread that called Logout. The receiver touches
// no control here: it posts an event to its own window.
class IKivLoginDelegate {
public:
    virtual void LoginSucceed() = 0;
    virtual void LoginFailed() = 0;
    virtual void LogoutFinish() = 0;

protected:
    ~IKivLoginDelegate() = default;
};
