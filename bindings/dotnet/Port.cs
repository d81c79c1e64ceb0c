using System;
using System.Runtime.InteropServices;

namespace Zelnor
{
    // One connection to a port of a port server, through the client library:
    // an input port to read packets from, or the output port to write them to.
    // Every failed call raises a ZelnorException with its result code.
    public sealed class Port : IDisposable
    {
        // How long the working question and the counters wait for their
        // answer when the caller names no time-out, in ms.
        public const uint DefaultAskTimeoutMs = 2000;

        private IntPtr handle;
        private IntPtr asker;
        private readonly string host;

        // Connects to host (dotted IPv4 or a name): input port index when
        // isInput, else output port index. Blocks while connecting.
        public Port(string host, bool isInput, ushort index)
        {
            this.host = host;
            IsInput = isInput;
            Index = index;
            handle = NativeMethods.Connect(host, isInput ? 1 : 0, index);
            if (handle == IntPtr.Zero)
            {
                int code = Marshal.GetLastWin32Error();
                throw new ZelnorException(code, code);
            }
        }

        public static Port OpenInput(string host, ushort index)
        {
            return new Port(host, true, index);
        }

        public static Port OpenOutput(string host, ushort index = 0)
        {
            return new Port(host, false, index);
        }

        public bool IsInput { get; private set; }
        public ushort Index { get; private set; }

        // The server's TCP port and name ("in0", "out") of this port.
        public ushort TcpPort
        {
            get { return NativeMethods.TcpPort(IsInput ? 1 : 0, Index); }
        }

        public string Name
        {
            get { return NativeMethods.Text(NativeMethods.PortName(IsInput ? 1 : 0, Index)); }
        }

        // Stream clock in Hz (0: off); the library clamps it to its range.
        public void SetClock(int hz) { ZelnorException.Check(NativeMethods.SetFreq(Live(), hz)); }
        public void SetBlockSize(int blockBytes) { ZelnorException.Check(NativeMethods.SetBlockSize(Live(), blockBytes)); }
        public void SetPacketBits(int bits) { ZelnorException.Check(NativeMethods.SetPacketBits(Live(), bits)); }
        // How long data calls wait for more reply bytes, in ms.
        public void SetTimeout(int ms) { ZelnorException.Check(NativeMethods.SetTimeout(Live(), ms)); }
        public void Go() { ZelnorException.Check(NativeMethods.Go(Live())); }
        public void GoClear() { ZelnorException.Check(NativeMethods.GoClear(Live())); }
        public void Clear() { ZelnorException.Check(NativeMethods.Clear(Live())); }
        // Digital line 0 to 31 on or off.
        public void SetLine(uint line, bool on) { ZelnorException.Check(NativeMethods.SetMDIO1(Live(), line, on ? 1 : 0)); }
        public void SetLineZero(bool on) { ZelnorException.Check(NativeMethods.SetAZero(Live(), on ? 1 : 0)); }

        // Input: the oldest queued packet's bytes, at most capacity of them.
        public byte[] GetData(int capacity)
        {
            byte[] buffer = new byte[capacity];
            int length = capacity;
            ZelnorException.Check(NativeMethods.GetData(Live(), ref length, buffer));
            return Prefix(buffer, length);
        }

        // Output: queues packet; returns the number of bytes the server took.
        public int PutData(byte[] packet)
        {
            int length = packet.Length;
            ZelnorException.Check(NativeMethods.PutData(Live(), ref length, packet));
            return length;
        }

        // Input: the newest packet, at most capacity bytes of it, or null when
        // none is queued; the server drops the older ones.
        public Packet GetLatestPacket(int capacity)
        {
            byte[] stamp = new byte[Packet.StampSize];
            byte[] data = new byte[capacity];
            int stampLength = stamp.Length;
            int dataLength = capacity;
            ZelnorException.Check(NativeMethods.GetLatestPacketAndDiscard(Live(), ref stampLength, stamp,
                                                                          ref dataLength, data));
            if (stampLength < Packet.StampSize) return null;
            return new Packet(Packet.StampAt(stamp, 0), Prefix(data, dataLength));
        }

        // Input: every queued packet, at most maxPackets of them and maxBytes
        // of data in all; each is cut or padded to the packet length.
        public Packet[] GetAllPackets(int maxPackets, int maxBytes)
        {
            byte[] stamps = new byte[maxPackets * Packet.StampSize];
            byte[] data = new byte[maxBytes];
            int stampLength = stamps.Length;
            int dataLength = maxBytes;
            ZelnorException.Check(NativeMethods.GetAllPackets(Live(), ref stampLength, stamps, ref dataLength, data));
            int count = stampLength / Packet.StampSize;
            var packets = new Packet[count];
            int packetLength = count == 0 ? 0 : dataLength / count;
            for (int index = 0; index < count; ++index)
            {
                byte[] bytes = new byte[packetLength];
                Array.Copy(data, index * packetLength, bytes, 0, packetLength);
                packets[index] = new Packet(Packet.StampAt(stamps, index * Packet.StampSize), bytes);
            }
            return packets;
        }

        // Whether the port's device works, asked on a connection of its own
        // that moves no packet.
        public WorkingAnswer AskWorking(uint timeoutMs = DefaultAskTimeoutMs)
        {
            int working;
            uint status;
            ZelnorException.Check(NativeMethods.AskWorking(Asker(timeoutMs), timeoutMs, out working, out status));
            return new WorkingAnswer(working != 0, status);
        }

        // The port's state and counters.
        public PortCounts ReadCounts(uint timeoutMs = DefaultAskTimeoutMs)
        {
            var counts = new NativeMethods.Counts { Values = new ulong[NativeMethods.MaxCounters] };
            counts.Size = (uint)Marshal.SizeOf(typeof(NativeMethods.Counts));
            ZelnorException.Check(NativeMethods.ReadCounts(Asker(timeoutMs), timeoutMs, ref counts));
            return new PortCounts(counts);
        }

        // Waits for a call in progress, then closes the connections.
        public void Dispose()
        {
            if (asker != IntPtr.Zero) NativeMethods.CloseAsker(asker);
            asker = IntPtr.Zero;
            if (handle != IntPtr.Zero) NativeMethods.Close(handle);
            handle = IntPtr.Zero;
        }

        private IntPtr Live()
        {
            if (handle == IntPtr.Zero) throw new ObjectDisposedException("Port");
            return handle;
        }

        private IntPtr Asker(uint timeoutMs)
        {
            Live();
            if (asker != IntPtr.Zero) return asker;
            int result;
            asker = NativeMethods.Open(host, TcpPort, timeoutMs, out result);
            if (asker == IntPtr.Zero) throw new ZelnorException(result, result);
            return asker;
        }

        private static byte[] Prefix(byte[] buffer, int length)
        {
            if (length == buffer.Length) return buffer;
            byte[] prefix = new byte[length];
            Array.Copy(buffer, prefix, length);
            return prefix;
        }
    }
}
