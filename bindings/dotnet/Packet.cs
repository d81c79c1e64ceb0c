using System;

namespace Zelnor
{
    // One packet of an input port: its bytes and the time it was captured.
    public sealed class Packet
    {
        // The size of one time stamp: an OLE automation date, a double.
        internal const int StampSize = 8;

        public Packet(DateTime time, byte[] data)
        {
            Time = time;
            Data = data;
        }

        // The capture time, from the OLE automation date the server stamps.
        public DateTime Time { get; private set; }

        public byte[] Data { get; private set; }

        internal static DateTime StampAt(byte[] stamps, int offset)
        {
            return DateTime.FromOADate(BitConverter.ToDouble(stamps, offset));
        }
    }
}
