#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zkhelper {

// The route changes the client asks for with runCommand, in the route tool's
// words. Only these shapes are accepted:
//
//   delete -net <network>                    remove every route to that network
//                                            (0.0.0.0: the default routes)
//   delete 0.0.0.0                           remove the default routes
//   add -net 0.0.0.0 <address> 0.0.0.0       default route through the tunnel address
//   add default <gateway>                    default route through a gateway
//
// Every address is a dotted-quad IPv4 address; gateways and tunnel addresses
// must be usable next hops (Operands::isGatewayAddress).
class RouteRequest
{
public:
    enum class Kind {
        DeleteNetwork,       // delete -net <network>
        DeleteDefault,       // delete 0.0.0.0
        AddDefaultToTunnel,  // add -net 0.0.0.0 <address> 0.0.0.0
        AddDefaultGateway,   // add default <gateway>
    };

    // Parses the operands after the command word; on refusal, why says which rule failed.
    static std::optional<RouteRequest> parse(const std::vector<std::string> &operands, std::string *why);

    Kind kind() const { return m_kind; }
    // The network of DeleteNetwork (0.0.0.0 for DeleteDefault).
    const std::string &destination() const { return m_destination; }
    std::uint32_t destinationAddress() const { return m_destinationAddress; }
    // The next hop of the two add shapes.
    const std::string &gateway() const { return m_gateway; }
    // The operands in the route tool's words, as the client sent them.
    std::vector<std::string> operands() const;

private:
    Kind m_kind = Kind::DeleteNetwork;
    std::string m_destination;
    std::uint32_t m_destinationAddress = 0;
    std::string m_gateway;
};

} // namespace zkhelper
