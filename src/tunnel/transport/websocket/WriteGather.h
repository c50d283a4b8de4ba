#pragma once

// A stream layer beneath a WebSocket stream that can gather writes: while
// gathering, every write is copied to memory and completes at once; flush()
// then hands everything gathered to the layer beneath in one write (for TLS:
// one encryption call for many messages, in full records; for TCP: one
// system call). Outside a batch, writes pass straight through. Reads always
// pass through. Not thread-safe: used on the stream's own I/O thread only.

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/websocket/teardown.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace tunnel::WebSocketRelay {

template<typename NextLayer> class WriteGather
{
public:
    using next_layer_type = NextLayer;
    using executor_type = boost::beast::executor_type<NextLayer>;

    template<typename... Args>
    explicit WriteGather(Args &&...args)
        : m_next(std::forward<Args>(args)...)
    {
    }

    executor_type get_executor() noexcept { return m_next.get_executor(); }
    NextLayer &next_layer() noexcept { return m_next; }
    const NextLayer &next_layer() const noexcept { return m_next; }

    template<typename Buffers, typename Handler> void async_read_some(const Buffers &buffers, Handler &&handler)
    {
        m_next.async_read_some(buffers, std::forward<Handler>(handler));
    }

    template<typename Buffers, typename Handler> void async_write_some(const Buffers &buffers, Handler &&handler)
    {
        // While a flush is under way nothing may write beneath it: what comes
        // meanwhile (a control frame) is gathered and flushed after it.
        if (!m_gathering && !m_flushing) {
            m_next.async_write_some(buffers, std::forward<Handler>(handler));
            return;
        }
        std::size_t n = 0;
        for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers);
             ++it) {
            boost::asio::const_buffer piece(*it);
            auto bytes = static_cast<const std::uint8_t *>(piece.data());
            m_pending.insert(m_pending.end(), bytes, bytes + piece.size());
            n += piece.size();
        }
        boost::asio::post(get_executor(), boost::beast::bind_front_handler(std::forward<Handler>(handler),
                                                                           boost::beast::error_code {}, n));
    }

    void gather() { m_gathering = true; }

    // Ends gathering and writes what was gathered; `done` gets the outcome.
    void flush(std::function<void(boost::beast::error_code)> done)
    {
        m_gathering = false;
        if (m_pending.empty() || m_flushing) {
            boost::asio::post(get_executor(), [done = std::move(done)] { done({}); });
            return;
        }
        m_flushing = true;
        m_sending.swap(m_pending);
        m_pending.clear();
        boost::asio::async_write(m_next, boost::asio::buffer(m_sending),
                                 [this, done = std::move(done)](boost::beast::error_code code, std::size_t) mutable {
                                     m_sending.clear();
                                     m_flushing = false;
                                     if (code || m_pending.empty()) {
                                         m_pending.clear();
                                         done(code);
                                         return;
                                     }
                                     flush(std::move(done)); // what came during the flush
                                 });
    }

private:
    NextLayer m_next;
    std::vector<std::uint8_t> m_pending;
    std::vector<std::uint8_t> m_sending;
    bool m_gathering = false;
    bool m_flushing = false;
};

template<typename NextLayer>
void teardown(boost::beast::role_type role, WriteGather<NextLayer> &stream, boost::beast::error_code &ec)
{
    using boost::beast::websocket::teardown;
    teardown(role, stream.next_layer(), ec);
}

template<typename NextLayer, typename TeardownHandler>
void async_teardown(boost::beast::role_type role, WriteGather<NextLayer> &stream, TeardownHandler &&handler)
{
    using boost::beast::websocket::async_teardown;
    async_teardown(role, stream.next_layer(), std::forward<TeardownHandler>(handler));
}

} // namespace tunnel::WebSocketRelay
