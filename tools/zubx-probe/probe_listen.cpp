// zubx-probe listen and decode: datagrams received or read from a file,
// printed slot by slot with what is wrong with them.
#include <arpa/inet.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "protocol/link_batch.h"
#include "protocol/link_udp.h"
#include "tools/zubx-probe/link_text.h"
#include "tools/zubx-probe/probe_arguments.h"
#include "tools/zubx-probe/probe_commands.h"
#include "tools/zubx-probe/probe_exchange.h"

namespace probe {

namespace {

// Prints one datagram and its problems; returns whether it had any.
bool PrintDatagram(const std::string &prefix, const ReceivedMessage &received) {
    // DescribeMessage is given the list before it is printed or tested, so anything that call adds
    // is shown and counted too.
    std::vector<std::string> problems = CheckMessage(received);
    printf("%s%s\n", prefix.c_str(), DescribeMessage(received.msg, &problems).c_str());
    for (const auto &problem : problems) printf("  warning: %s\n", problem.c_str());
    // Output to a pipe or file is buffered in blocks; without the flush, a reader following a long
    // listen would see datagrams late.
    fflush(stdout);
    return !problems.empty();
}

// A datagram of two whole slots or more is a batch: each slot on a line of
// its own ("slot 2/3: ..."), then what is wrong with the datagram as a
// whole. Anything shorter is one datagram, read as the base format reads it.
bool PrintSlots(const std::string &prefix, const uint8_t *bytes, size_t length) {
    if (LinkSlotCount(length) < 2) return PrintDatagram(prefix, DecodeReceived(bytes, length));
    Slots d = SplitSlots(bytes, length);
    // `|=` evaluates its right side every time, so the slots after a faulty one are still printed.
    // A `||` in its place would stop calling PrintDatagram at the first problem.
    bool inconsistent = false;
    for (size_t i = 0; i < d.slots.size(); i++)
        inconsistent |= PrintDatagram(
            prefix + "slot " + std::to_string(i + 1) + "/" + std::to_string(d.slots.size()) + ": ",
            DecodeReceived(bytes + i * LINK_MESSAGE_SIZE, LINK_MESSAGE_SIZE));
    for (const auto &problem : CheckSlots(d)) {
        printf("  warning: %s\n", problem.c_str());
        inconsistent = true;
    }
    fflush(stdout);
    return inconsistent;
}

// --datagram: the whole file is one datagram, shown as listen shows it.
int DecodeDatagram(FILE *file, const std::string &path) {
    std::vector<uint8_t> bytes(DATAGRAM_MAX);
    size_t length = fread(bytes.data(), 1, bytes.size(), file);
    // A short read already means the end of the file, so one more byte is tried only when the
    // buffer is full. This has to come before the file is closed.
    bool longer = length == bytes.size() && fgetc(file) != EOF;
    if (file != stdin) fclose(file);
    if (length == 0) {
        fprintf(stderr, "zubx-probe: %s holds no datagram\n", path.c_str());
        return PROBE_EXIT_FAILED;
    }
    if (longer) {
        fprintf(stderr, "zubx-probe: %s holds more than %zu bytes: no datagram is that long\n", path.c_str(),
                bytes.size() - 1);
        return PROBE_EXIT_FAILED;
    }
    return PrintSlots("", bytes.data(), length) ? PROBE_EXIT_FAILED : PROBE_EXIT_OK;
}

}  // namespace

int Listen(const ProbeOptions &o) {
    // The two words are the command and its one argument. PortArgument gets `status` to fill when
    // it refuses the port.
    int status = PROBE_EXIT_USAGE;
    uint16_t port = 0;
    if (o.words.size() != 2) return ProbeUsage("listen needs PORT");
    if (!PortArgument(o.words[1], &port, &status)) return status;
    long limit = o.count.value_or(-1);
    // This wait is for each datagram and starts anew after every one, unlike the single deadline
    // in Exchange. With no timeout given it is -1.
    int idle_ms = static_cast<int>(o.timeout_ms.value_or(-1));
    ProbeSocket s;
    if (!OpenSocket(o, port, 0, &s)) return PROBE_EXIT_FAILED;
    fprintf(stderr, "zubx-probe: listening on %s\n", Where(o, port).c_str());
    bool inconsistent = false;
    std::vector<uint8_t> bytes(DATAGRAM_MAX);
    // A negative limit never ends the loop; a count of 3 receives with `seen` at 0, 1 and 2, then
    // stops.
    for (long seen = 0; limit < 0 || seen < limit; seen++) {
        size_t sent = 0;
        sockaddr_in from{};
        if (LinkUdpReceive(s.fd, bytes.data(), bytes.size(), idle_ms, &from, &sent) < 0) {
            // Running out of time is a normal end here: the status then depends only on the
            // datagrams printed so far, and is PROBE_EXIT_OK if there were none.
            if (errno == ETIMEDOUT) break;
            fprintf(stderr, "zubx-probe: %s\n", SystemError("recvfrom").c_str());
            return PROBE_EXIT_FAILED;
        }
        // Keeps PrintSlots within the buffer when the reported length is larger.
        if (sent > bytes.size()) sent = bytes.size();
        char address[INET_ADDRSTRLEN] = "";
        // inet_ntop takes the address in network byte order as it stands; the port needs ntohs
        // before it is printed.
        inet_ntop(AF_INET, &from.sin_addr, address, sizeof address);
        std::string sender = std::string(address) + ":" + std::to_string(ntohs(from.sin_port));
        inconsistent |= PrintSlots("from " + sender + ": ", bytes.data(), sent);
    }
    return inconsistent ? PROBE_EXIT_FAILED : PROBE_EXIT_OK;
}

int Decode(const ProbeOptions &o) {
    if (o.words.size() != 2) return ProbeUsage("decode needs FILE");
    const std::string &path = o.words[1];
    FILE *file = path == "-" ? stdin : fopen(path.c_str(), "rb");
    if (!file) {
        fprintf(stderr, "zubx-probe: %s: %s\n", path.c_str(), strerror(errno));
        return PROBE_EXIT_FAILED;
    }
    // DecodeDatagram takes over the open file and closes it unless it is stdin.
    if (o.datagram) return DecodeDatagram(file, path);
    bool inconsistent = false;
    long records = 0;
    // Without --datagram the file is read as records of one message size laid end to end, with no
    // grouping into batches. `records` counts those already done, so the third is printed as
    // record 3 at an offset of two message sizes.
    for (;; records++) {
        uint8_t bytes[LINK_MESSAGE_SIZE];
        size_t length = fread(bytes, 1, sizeof bytes, file);
        if (length == 0) break;
        char prefix[64];
        snprintf(prefix, sizeof prefix, "record %ld (offset %ld): ", records + 1,
                 records * static_cast<long>(sizeof bytes));
        inconsistent |= PrintDatagram(prefix, DecodeReceived(bytes, length));
        // A short record can only be the last. It is printed like the others, but the break skips
        // the loop's own increment, so it is counted here; otherwise a file with just one short
        // record would be reported as holding no datagram.
        if (length < sizeof bytes) {
            records++;
            break;
        }
    }
    if (file != stdin) fclose(file);
    if (records == 0) {
        fprintf(stderr, "zubx-probe: %s holds no datagram\n", path.c_str());
        return PROBE_EXIT_FAILED;
    }
    return inconsistent ? PROBE_EXIT_FAILED : PROBE_EXIT_OK;
}

}  // namespace probe
