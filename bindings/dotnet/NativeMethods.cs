using System;
using System.Runtime.InteropServices;

namespace Zelnor
{
    // The client library's cdecl entry points and the extension library's
    // calls, as KavZelnor.h and KavZelnorExt.h declare them. The libraries are
    // named without prefix and suffix: Windows finds KavZelnor.dll, .NET on
    // Linux libKavZelnor.so, and Mono maps the name through Zelnor.dll.config.
    internal static class NativeMethods
    {
        private const string Client = "KavZelnor";
        private const string Ext = "KavZelnorExt";

        [DllImport(Client, EntryPoint = "OVX_Connect", CallingConvention = CallingConvention.Cdecl, SetLastError = true)]
        internal static extern IntPtr Connect([MarshalAs(UnmanagedType.LPStr)] string host, int isRead, ushort index);

        [DllImport(Client, EntryPoint = "OVX_SetFreq", CallingConvention = CallingConvention.Cdecl, SetLastError = true)]
        internal static extern int SetFreq(IntPtr handle, int hz);

        [DllImport(Client, EntryPoint = "OVX_SetBlockSize", CallingConvention = CallingConvention.Cdecl, SetLastError = true)]
        internal static extern int SetBlockSize(IntPtr handle, int blockBytes);

        [DllImport(Client, EntryPoint = "OVX_Go", CallingConvention = CallingConvention.Cdecl, SetLastError = true)]
        internal static extern int Go(IntPtr handle);

        [DllImport(Client, EntryPoint = "OVX_SetTimeout", CallingConvention = CallingConvention.Cdecl, SetLastError = true)]
        internal static extern int SetTimeout(IntPtr handle, int ms);

        [DllImport(Client, EntryPoint = "OVX_GetData", CallingConvention = CallingConvention.Cdecl, SetLastError = true)]
        internal static extern int GetData(IntPtr handle, ref int len, [Out] byte[] buf);

        [DllImport(Client, EntryPoint = "OVX_PutData", CallingConvention = CallingConvention.Cdecl, SetLastError = true)]
        internal static extern int PutData(IntPtr handle, ref int len, [In] byte[] buf);

        [DllImport(Client, EntryPoint = "OVX_Close", CallingConvention = CallingConvention.Cdecl, SetLastError = true)]
        internal static extern int Close(IntPtr handle);

        [DllImport(Client, EntryPoint = "OVX_GoClear", CallingConvention = CallingConvention.Cdecl, SetLastError = true)]
        internal static extern int GoClear(IntPtr handle);

        [DllImport(Client, EntryPoint = "OVX_Clear", CallingConvention = CallingConvention.Cdecl, SetLastError = true)]
        internal static extern int Clear(IntPtr handle);

        [DllImport(Client, EntryPoint = "OVX_SetMDIO1", CallingConvention = CallingConvention.Cdecl, SetLastError = true)]
        internal static extern int SetMDIO1(IntPtr handle, uint line, int on);

        [DllImport(Client, EntryPoint = "OVX_SetAZero", CallingConvention = CallingConvention.Cdecl, SetLastError = true)]
        internal static extern int SetAZero(IntPtr handle, int on);

        [DllImport(Client, EntryPoint = "OVX_SetPacketBits", CallingConvention = CallingConvention.Cdecl, SetLastError = true)]
        internal static extern int SetPacketBits(IntPtr handle, int bits);

        [DllImport(Client, EntryPoint = "OVX_GetAllPackets", CallingConvention = CallingConvention.Cdecl, SetLastError = true)]
        internal static extern int GetAllPackets(IntPtr handle, ref int timeLen, [Out] byte[] timeBuf,
                                                 ref int dataLen, [Out] byte[] dataBuf);

        [DllImport(Client, EntryPoint = "OVX_GetLatestPacketAndDiscard", CallingConvention = CallingConvention.Cdecl, SetLastError = true)]
        internal static extern int GetLatestPacketAndDiscard(IntPtr handle, ref int timeLen, [Out] byte[] timeBuf,
                                                             ref int dataLen, [Out] byte[] dataBuf);

        // ZLX_COUNTS; it carries its size, so a library with more counters
        // writes only what this layout has room for.
        internal const int MaxCounters = 32;

        [StructLayout(LayoutKind.Sequential)]
        internal struct Counts
        {
            public uint Size;
            public uint Status;
            public int Working;
            public int Queued;
            public int ClockReported;
            public int ClockHz;
            public uint CounterCount;
            [MarshalAs(UnmanagedType.ByValArray, SizeConst = MaxCounters)]
            public ulong[] Values;
        }

        [DllImport(Ext, EntryPoint = "ZLX_TcpPort", CallingConvention = CallingConvention.Cdecl)]
        internal static extern ushort TcpPort(int isInput, ushort index);

        [DllImport(Ext, EntryPoint = "ZLX_PortName", CallingConvention = CallingConvention.Cdecl)]
        internal static extern IntPtr PortName(int isInput, ushort index);

        [DllImport(Ext, EntryPoint = "ZLX_ResultText", CallingConvention = CallingConvention.Cdecl)]
        internal static extern int ResultText(int code, [Out] byte[] buffer, uint size);

        [DllImport(Ext, EntryPoint = "ZLX_ResultName", CallingConvention = CallingConvention.Cdecl)]
        internal static extern IntPtr ResultName(int code);

        [DllImport(Ext, EntryPoint = "ZLX_DeviceStatusText", CallingConvention = CallingConvention.Cdecl)]
        internal static extern IntPtr DeviceStatusText(uint status);

        [DllImport(Ext, EntryPoint = "ZLX_CounterCount", CallingConvention = CallingConvention.Cdecl)]
        internal static extern uint CounterCount();

        [DllImport(Ext, EntryPoint = "ZLX_CounterKey", CallingConvention = CallingConvention.Cdecl)]
        internal static extern IntPtr CounterKey(uint index);

        [DllImport(Ext, EntryPoint = "ZLX_Open", CallingConvention = CallingConvention.Cdecl)]
        internal static extern IntPtr Open([MarshalAs(UnmanagedType.LPStr)] string host, ushort tcpPort, uint timeoutMs,
                                           out int result);

        [DllImport(Ext, EntryPoint = "ZLX_AskWorking", CallingConvention = CallingConvention.Cdecl)]
        internal static extern int AskWorking(IntPtr asker, uint timeoutMs, out int working, out uint status);

        [DllImport(Ext, EntryPoint = "ZLX_ReadCounts", CallingConvention = CallingConvention.Cdecl)]
        internal static extern int ReadCounts(IntPtr asker, uint timeoutMs, ref Counts counts);

        [DllImport(Ext, EntryPoint = "ZLX_Close", CallingConvention = CallingConvention.Cdecl)]
        internal static extern int CloseAsker(IntPtr asker);

        internal static string Text(IntPtr text)
        {
            return text == IntPtr.Zero ? null : Marshal.PtrToStringAnsi(text);
        }
    }
}
