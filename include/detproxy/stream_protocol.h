/* The frame stream that `detctl acquire --stream` sends to processing nodes (docs/stream.md).
 *
 * A ZeroMQ PUSH socket hands each frame to exactly one of the PULL receivers connected to it;
 * with --monitor a PUB socket also offers every frame to watchers, dropping what they cannot
 * take. Every message is multipart. Its first part is a UTF-8 JSON object whose "type" says
 * what it is:
 *
 *   series  {"type": "series", "version": 1, "series": <id>, "frames": <planned>,
 *            "shape": [height, width], "dtype": "uint16", "encoding": "none" | "bslz4",
 *            "interval_ms": <ms>, "attributes": {<name>: <value>, ...}}
 *   frame   {"type": "frame", "series": <id>, "frame": <number>, "timestamp": <s>,
 *            "shape": [height, width], "dtype": "uint16", "encoding": "none" | "bslz4"}
 *           + a second part: the pixels (see the encodings below)
 *   end     {"type": "end", "series": <id>, "frames": <planned>, "sent": <n>,
 *            "not_sent": <n>}
 *
 * <id> is an unsigned integer that is new for each series; "frame" numbers the frames of a
 * series from 0 as the detector does; "timestamp" is the time the frame was taken from the
 * detector, in seconds since 1970-01-01 UTC. "sent" + "not_sent" = "frames": a frame is not sent
 * when it did not arrive, found no free buffer, or found every receiver's queue full to the end.
 * A series and an end message go to each PULL receiver connected at that moment (and to every
 * watcher); frames are round-robin. A receiver ignores fields it does not know.
 *
 * Valid C and C++: the names are macros.
 */
#ifndef DETPROXY_STREAM_PROTOCOL_H
#define DETPROXY_STREAM_PROTOCOL_H

/* The protocol's version, the "version" field of a series message. */
#define DETPROXY_STREAM_VERSION 1

/* Message types: the "type" field of the first part. */
#define DETPROXY_STREAM_TYPE_SERIES "series"
#define DETPROXY_STREAM_TYPE_FRAME "frame"
#define DETPROXY_STREAM_TYPE_END "end"

/* Fields of the first part. */
#define DETPROXY_STREAM_FIELD_TYPE "type"
#define DETPROXY_STREAM_FIELD_VERSION "version"
#define DETPROXY_STREAM_FIELD_SERIES "series"
#define DETPROXY_STREAM_FIELD_FRAMES "frames"
#define DETPROXY_STREAM_FIELD_SHAPE "shape"
#define DETPROXY_STREAM_FIELD_DTYPE "dtype"
#define DETPROXY_STREAM_FIELD_ENCODING "encoding"
#define DETPROXY_STREAM_FIELD_INTERVAL_MS "interval_ms"
#define DETPROXY_STREAM_FIELD_ATTRIBUTES "attributes"
#define DETPROXY_STREAM_FIELD_FRAME "frame"
#define DETPROXY_STREAM_FIELD_TIMESTAMP "timestamp"
#define DETPROXY_STREAM_FIELD_SENT "sent"
#define DETPROXY_STREAM_FIELD_NOT_SENT "not_sent"

/* The pixels' type: 16-bit unsigned, little-endian, rows of "width" pixels one after another. */
#define DETPROXY_STREAM_DTYPE_UINT16 "uint16"

/* Encodings of a frame's second part.
 * none:  height * width * 2 bytes, the pixels as they are.
 * bslz4: the pixels as one chunk of the HDF5 bitshuffle filter (id 32008) with LZ4, exactly as
 *        the tool's HDF5 writer stores a frame's chunk: a 12-byte header (the uncompressed size,
 *        64-bit big-endian, then the block size in bytes, 32-bit big-endian), then per block a
 *        32-bit big-endian compressed length and the LZ4 block of the bit-shuffled pixels. A
 *        receiver can store it as it is with a direct chunk write. */
#define DETPROXY_STREAM_ENCODING_NONE "none"
#define DETPROXY_STREAM_ENCODING_BSLZ4 "bslz4"

/* The HDF5 filter id of bitshuffle, for receivers that store bslz4 chunks as they are. */
#define DETPROXY_STREAM_BSLZ4_FILTER_ID 32008

#endif
