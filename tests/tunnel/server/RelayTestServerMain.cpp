// relay_test_server: one of the test relay servers as a program of its own,
// for tests that run it inside a network namespace.
//
//   relay_test_server --kind tcp|kcp|ws|wss --peer <ip:port> [--bind <ipv4>] [--port <n>] [--cert <pem> --key <pem>]
//                     [--flush-on-input]
//
// Prints "port <n>" once listening (127.0.0.1 unless --bind) and runs until SIGINT or SIGTERM.
// --flush-on-input: the KCP server acknowledges at once what arrived.
#include "RelayTestServers.h"

#include <csignal>
#include <cstdio>
#include <string>

#include <arpa/inet.h>

using namespace tunnel;

int main(int argc, char **argv)
{
    std::string kind, peer, cert, key;
    bool flushOnInput = false;
    for (int i = 1; i < argc; i += 2) {
        std::string flag = argv[i];
        if (flag == "--flush-on-input") {
            flushOnInput = true;
            --i;
            continue;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "relay_test_server: %s needs a value\n", flag.c_str());
            return 2;
        }
        if (flag == "--kind")
            kind = argv[i + 1];
        else if (flag == "--peer")
            peer = argv[i + 1];
        else if (flag == "--cert")
            cert = argv[i + 1];
        else if (flag == "--key")
            key = argv[i + 1];
        else if (flag == "--bind")
            setRelayTestServerHost(argv[i + 1]);
        else if (flag == "--port")
            setRelayTestServerPort(static_cast<unsigned short>(std::stoi(argv[i + 1])));
    }
    auto where = tunnel::splitHostPort(peer);
    tunnel::Address address;
    std::string error;
    if (!where || !tunnel::resolve(*where, SOCK_DGRAM, std::chrono::seconds(1), address, error)) {
        std::fprintf(stderr, "relay_test_server: bad --peer\n");
        return 2;
    }
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    std::unique_ptr<RelayTestServer> server;
    if (kind == "tcp")
        server = std::make_unique<TcpUnframer>(address);
    else if (kind == "kcp")
        server = std::make_unique<KcpListener>(address, flushOnInput);
    else if (kind == "ws")
        server = std::make_unique<WebSocketServer>(address, std::nullopt);
    else if (kind == "wss")
        server = std::make_unique<WebSocketServer>(address, WebSocketServer::Tls {cert, key});
    else {
        std::fprintf(stderr, "relay_test_server: bad --kind\n");
        return 2;
    }
    std::printf("port %u\n", server->port());
    std::fflush(stdout);
    int signal = 0;
    sigwait(&signals, &signal);
    return 0;
}
