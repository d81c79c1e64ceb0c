using System.Collections.Generic;

namespace Zelnor
{
    // What a port reports of itself: its state when asked, and its counters,
    // which grow from the server's start, by the keys the extension library
    // names them with ("packets", "queue_full_drops", ...).
    public sealed class PortCounts
    {
        internal PortCounts(NativeMethods.Counts counts)
        {
            Status = counts.Status;
            Working = counts.Working != 0;
            Queued = counts.Queued;
            ClockHz = counts.ClockReported != 0 ? (int?)counts.ClockHz : null;
            var counters = new Dictionary<string, ulong>();
            for (uint index = 0; index < counts.CounterCount; ++index)
                counters[NativeMethods.Text(NativeMethods.CounterKey(index))] = counts.Values[index];
            Counters = counters;
        }

        // The device status (0: working).
        public uint Status { get; private set; }
        public bool Working { get; private set; }
        // Packets queued now.
        public int Queued { get; private set; }
        // The stream clock a client set last; null from a server that does not report it.
        public int? ClockHz { get; private set; }
        public IReadOnlyDictionary<string, ulong> Counters { get; private set; }
    }

    // The answer to the working question: whether the device works, and its
    // status with the words for it.
    public sealed class WorkingAnswer
    {
        internal WorkingAnswer(bool working, uint status)
        {
            Working = working;
            Status = status;
            StatusText = NativeMethods.Text(NativeMethods.DeviceStatusText(status));
        }

        public bool Working { get; private set; }
        public uint Status { get; private set; }
        public string StatusText { get; private set; }
    }
}
