// Not called by this tool: declared for the FFmpeg handle's interface only.
// Session accounting for streams served by processes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orva::session {

// Carries no data, so the only thing a list from Active can tell is its length.
struct Session {};
struct Summary {};

// Apart from the destructor every method is pure virtual, so an implementation has to override
// them all, and a method added here breaks each one until it follows. The queries are const; an
// implementation that guards its counters with a mutex needs that mutex to be mutable.
class Collector {
 public:
  // Virtual so that a collector can be deleted through a pointer to this interface.
  virtual ~Collector();
  virtual bool Activate(const std::string& id) = 0;
  virtual std::vector<Session> Active() const = 0;
  // Passed as a shared pointer, so an implementation may keep it alive; two collectors that hold
  // each other this way would never be freed.
  virtual void AddCompanion(std::shared_ptr<Collector> companion) = 0;
  virtual double CompanionEgressBitrate() const = 0;
  virtual double CompanionIngressBitrate() const = 0;
  virtual double CompanionTopEgressBitrate() const = 0;
  virtual double CompanionTopIngressBitrate() const = 0;
  virtual void Egress(const std::string& id, std::int64_t size) = 0;
  virtual double EgressBitrate() const = 0;
  virtual void Extra(const std::string& id, const std::string& extra) = 0;
  virtual void Ingress(const std::string& id, std::int64_t size) = 0;
  virtual double IngressBitrate() const = 0;
  virtual bool IsCollectableIP(const std::string& ip) const = 0;
  virtual bool IsEgressBitrateExceeded() const = 0;
  virtual bool IsIngressBitrateExceeded() const = 0;
  virtual bool IsKnownSession(const std::string& id) const = 0;
  virtual bool IsSessionsExceeded() const = 0;
  virtual double MaxEgressBitrate() const = 0;
  virtual double MaxIngressBitrate() const = 0;
  // Four strings in a row: swapped arguments still compile, so check the order at the call.
  virtual void Register(const std::string& id, const std::string& reference,
                        const std::string& location, const std::string& peer) = 0;
  virtual void RegisterAndActivate(const std::string& id, const std::string& reference,
                                   const std::string& location, const std::string& peer) = 0;
  virtual void SessionSetTopEgressBitrate(const std::string& id, double bitrate) = 0;
  virtual void SessionSetTopIngressBitrate(const std::string& id, double bitrate) = 0;
  virtual double SessionTopEgressBitrate(const std::string& id) const = 0;
  virtual double SessionTopIngressBitrate(const std::string& id) const = 0;
  virtual std::uint64_t Sessions() const = 0;
  virtual void Stop() = 0;
  // The return type is qualified because inside the class the plain name Summary means this
  // method.
  virtual session::Summary Summary() const = 0;
  virtual double TopEgressBitrate() const = 0;
  virtual double TopIngressBitrate() const = 0;
  virtual void Unregister(const std::string& id) = 0;
};

// The collector installed when none is configured: it records nothing and
// reports zero everywhere.
class nullCollector final : public Collector {
 public:
  // False for every id, even one just passed to Register or RegisterAndActivate.
  bool Activate(const std::string&) override { return false; }
  std::vector<Session> Active() const override { return {}; }
  // The pointer is dropped on return, so a companion nobody else holds is destroyed.
  void AddCompanion(std::shared_ptr<Collector>) override {}
  double CompanionEgressBitrate() const override { return 0; }
  double CompanionIngressBitrate() const override { return 0; }
  double CompanionTopEgressBitrate() const override { return 0; }
  double CompanionTopIngressBitrate() const override { return 0; }
  void Egress(const std::string&, std::int64_t) override {}
  double EgressBitrate() const override { return 0; }
  void Extra(const std::string&, const std::string&) override {}
  void Ingress(const std::string&, std::int64_t) override {}
  double IngressBitrate() const override { return 0; }
  // A caller that asks this before counting an address will skip them all.
  bool IsCollectableIP(const std::string&) const override { return false; }
  // Stays false whatever was passed to Egress, so this collector never signals a limit.
  bool IsEgressBitrateExceeded() const override { return false; }
  bool IsIngressBitrateExceeded() const override { return false; }
  // Registering leaves no trace, so this cannot be used to confirm that a Register call worked.
  bool IsKnownSession(const std::string&) const override { return false; }
  bool IsSessionsExceeded() const override { return false; }
  // This 0 is not a limit in force, as IsEgressBitrateExceeded stays false; code that compares its
  // own rate with it would find any traffic too much.
  double MaxEgressBitrate() const override { return 0; }
  double MaxIngressBitrate() const override { return 0; }
  void Register(const std::string&, const std::string&, const std::string&,
                const std::string&) override {}
  void RegisterAndActivate(const std::string&, const std::string&, const std::string&,
                           const std::string&) override {}
  // The value is not kept: after setting 5.0, SessionTopEgressBitrate still returns 0.
  void SessionSetTopEgressBitrate(const std::string&, double) override {}
  void SessionSetTopIngressBitrate(const std::string&, double) override {}
  double SessionTopEgressBitrate(const std::string&) const override { return 0; }
  double SessionTopIngressBitrate(const std::string&) const override { return 0; }
  // Agrees with the empty list from Active.
  std::uint64_t Sessions() const override { return 0; }
  // There is no state to shut down, so it may be called repeatedly or not at all, and the other
  // methods answer the same afterwards.
  void Stop() override {}
  session::Summary Summary() const override { return {}; }
  double TopEgressBitrate() const override { return 0; }
  double TopIngressBitrate() const override { return 0; }
  // Accepts any id, known or not, and may be called twice for the same one.
  void Unregister(const std::string&) override {}
};

}  // namespace orva::session
