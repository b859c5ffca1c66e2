#pragma once

// What the sign-in dialog tells the window that owns it, on the
// user-interface thread: a sign-in succeeded, a sign-out ended. The main
// window implements it; the window tests put a fake in its place.
class ILoginHost {
public:
    virtual void LoginSucceed() = 0;
    virtual void LogoutSucceed() = 0;

protected:
    ~ILoginHost() = default;
};
