#pragma once
// Reference-counted interfaces in the COM manner, and the owning pointer the
// Windows code keeps them in.
#include <atomic>
#include <utility>

#include "platform/windows/WindowsApi.h"

// The interfaces a web-view object may answer beside its main one.
enum class IID
{
  ICoreWebView2Downloads,
  ICoreWebView2NewWindowRequestedEventArgsUri
};

class IUnknown
{
public:
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;
  // S_OK and an added reference in *object, or E_NOINTERFACE and null.
  virtual HRESULT QueryInterface(IID iid, void** object) = 0;

protected:
  virtual ~IUnknown() = default;
};

// The reference count of a recording object; the last Release deletes it.
template <typename Base>
class ComObject : public Base
{
public:
  ULONG AddRef() override { return ++mRefs; }
  ULONG Release() override
  {
    const ULONG left = --mRefs;
    if (left == 0)
      delete this;
    return left;
  }
  ULONG RefCount() const { return mRefs.load(); }

private:
  std::atomic<ULONG> mRefs{1};
};

// Holds one reference; releases it when reset, replaced or destroyed.
template <typename T>
class ComPtr
{
public:
  ComPtr() = default;
  ComPtr(std::nullptr_t) {}
  ComPtr(const ComPtr& other) : mPtr(other.mPtr)
  {
    if (mPtr)
      mPtr->AddRef();
  }
  ComPtr(ComPtr&& other) noexcept : mPtr(std::exchange(other.mPtr, nullptr)) {}
  ComPtr& operator=(ComPtr other) noexcept
  {
    std::swap(mPtr, other.mPtr);
    return *this;
  }
  ~ComPtr() { reset(); }

  // Takes over a reference the caller already owns.
  static ComPtr Attach(T* ptr)
  {
    ComPtr p;
    p.mPtr = ptr;
    return p;
  }
  // Adds a reference of its own.
  static ComPtr Copy(T* ptr)
  {
    if (ptr)
      ptr->AddRef();
    return Attach(ptr);
  }

  void reset()
  {
    if (T* p = std::exchange(mPtr, nullptr))
      p->Release();
  }
  // For out-parameters: releases what is held and hands out the slot.
  T** put()
  {
    reset();
    return &mPtr;
  }
  T* get() const { return mPtr; }
  T* operator->() const { return mPtr; }
  explicit operator bool() const { return mPtr != nullptr; }

  // The object's other interface, or null when it has none.
  template <typename U>
  ComPtr<U> try_query(IID iid) const
  {
    void* raw = nullptr;
    if (!mPtr || FAILED(mPtr->QueryInterface(iid, &raw)) || !raw)
      return {};
    return ComPtr<U>::Attach(static_cast<U*>(raw));
  }

private:
  T* mPtr = nullptr;
};
