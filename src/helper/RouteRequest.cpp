/*
 * Recognises four fixed route command shapes and turns each into a typed request. parse compares
 * the word count and the leading words, checks the addresses and fills in the fields; operands
 * goes the other way and rebuilds the word list from the kind and the stored address text, so an
 * accepted list comes back unchanged.
 */
#include "RouteRequest.h"

#include "Operands.h"

namespace zkhelper {

std::optional<RouteRequest> RouteRequest::parse(const std::vector<std::string> &ops, std::string *why)
{
    // why may be null, in which case the refusal carries no text; on success it is left untouched.
    const auto refuse = [why](std::string text) -> std::optional<RouteRequest> {
        if (why)
            *why = std::move(text);
        return std::nullopt;
    };
    RouteRequest r;
    if (ops.size() == 3 && ops[0] == "delete" && ops[1] == "-net") {
        const auto a = Operands::parseIPv4(ops[2]);
        if (!a)
            return refuse("network is not an IPv4 address");
        r.m_kind = Kind::DeleteNetwork;
        r.m_destination = ops[2];
        r.m_destinationAddress = *a;
        return r;
    }
    if (ops.size() == 2 && ops[0] == "delete") {
        if (ops[1] != "0.0.0.0")
            return refuse("only the default route (0.0.0.0) can be deleted this way");
        r.m_kind = Kind::DeleteDefault;
        r.m_destination = ops[1];
        return r;
    }
    if (ops.size() == 5 && ops[0] == "add" && ops[1] == "-net") {
        if (ops[2] != "0.0.0.0" || ops[4] != "0.0.0.0")
            return refuse("only a default route (0.0.0.0 mask 0.0.0.0) can be added");
        if (!Operands::isGatewayAddress(ops[3]))
            return refuse("tunnel address is not a usable IPv4 address");
        r.m_kind = Kind::AddDefaultToTunnel;
        r.m_destination = ops[2];
        r.m_gateway = ops[3];
        return r;
    }
    if (ops.size() == 3 && ops[0] == "add" && ops[1] == "default") {
        if (!Operands::isGatewayAddress(ops[2]))
            return refuse("gateway is not a usable IPv4 address");
        r.m_kind = Kind::AddDefaultGateway;
        r.m_destination = "0.0.0.0";
        r.m_gateway = ops[2];
        return r;
    }
    return refuse("route operands not accepted");
}

std::vector<std::string> RouteRequest::operands() const
{
    switch (m_kind) {
    case Kind::DeleteNetwork:
        return {"delete", "-net", m_destination};
    case Kind::DeleteDefault:
        return {"delete", "0.0.0.0"};
    case Kind::AddDefaultToTunnel:
        return {"add", "-net", "0.0.0.0", m_gateway, "0.0.0.0"};
    case Kind::AddDefaultGateway:
        return {"add", "default", m_gateway};
    }
    // Each kind returns inside the switch; a new kind without a case would give an empty list
    // here.
    return {};
}

} // namespace zkhelper
